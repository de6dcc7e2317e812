// The ids of the resources of the end-to-end test program and module,
// shared by their scripts and the test.
#pragma once

#define IDD_LOGIN 100
#define IDC_USER 101
#define IDC_PASSWORD 102
#define IDC_KEY 103

#define IDM_MAIN 200
#define IDM_FILE 201
#define IDM_OPEN 202
#define IDM_EXIT 203
#define IDM_HELP 204

#define IDS_TITLE 1
#define IDS_LONG 2
#define IDS_EMPTY 3
#define IDMSG_WRONG 10

#define IDH_MAIN 300
#define IDH_LOGIN 301
#define IDP_KEY 400
#define IDI_APP 401

// Only in the module.
#define IDD_MODULE 500
