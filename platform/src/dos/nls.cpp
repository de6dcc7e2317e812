// Country information, case mapping and message inserts.
//
// The machine's country comes from OS2_COUNTRY ("049" or "049,850", set by
// boot from the COUNTRY= line of CONFIG.SYS); without it the country is 1
// (United States), as on the platform without a COUNTRY= line. The code
// page is always 850.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosnls.h"
#include "os2/errors.h"

namespace kv::nls {
namespace {

// Answers country queries, upper-cases buffers and expands numbered inserts in messages. The two
// calls that take a COUNTRYCODE pass it to Select, which turns it into a row of the country table
// or null, and a null becomes ERROR_NO_COUNTRY_OR_CODEPAGE. OS2_COUNTRY is read again each time a
// call asks for country 0; nothing is cached. DosInsertMessage uses neither the table nor the
// environment.
constexpr ULONG kCodePage = 850;
constexpr ULONG kDefaultCountry = 1;

// Currency format bits: 1 the symbol follows the amount, 2 a blank between.
struct Country {
    ULONG code;
    ULONG dateFmt;  // 0 MDY, 1 DMY, 2 YMD
    const char* currency;
    const char* thousands;
    const char* decimal;
    const char* dateSep;
    const char* timeSep;
    UCHAR currencyFmt;
    UCHAR decimals;
    UCHAR timeFmt;  // 0 12-hour, 1 24-hour
    const char* dataSep;
};

using namespace kv::literals;
// The table keeps only c_str() pointers into these two literals, so they must live as long as it
// does.
constexpr auto kPound = "£"_cp850;
constexpr auto kYen = "¥"_cp850;

// Currency format 3 sets both bits (amount, blank, symbol), while 2 alone gives symbol, blank,
// amount. The table also decides which OS2_COUNTRY values are accepted. The row for country 1 must
// stay, because CurrentCountry falls back to it without a lookup.
const Country kCountries[] = {
    {1, 0, "$", ",", ".", "/", ":", 0, 2, 0, ","},           // United States
    {31, 1, "EUR", ".", ",", "-", ":", 2, 2, 1, ";"},        // Netherlands
    {33, 1, "EUR", " ", ",", "/", ":", 3, 2, 1, ";"},        // France
    {39, 1, "EUR", ".", ",", "/", ".", 2, 2, 1, ";"},        // Italy
    {41, 1, "Fr.", "'", ".", ".", ":", 2, 2, 1, ";"},        // Switzerland
    {44, 1, kPound.c_str(), ",", ".", "/", ":", 0, 2, 1, ","},  // United Kingdom
    {49, 1, "EUR", ".", ",", ".", ":", 3, 2, 1, ";"},        // Germany
    {61, 1, "$", ",", ".", "/", ":", 0, 2, 0, ","},          // Australia
    {81, 2, kYen.c_str(), ",", ".", "-", ":", 0, 0, 1, ","},    // Japan
};

const Country* Find(ULONG code) {
    for (const auto& c : kCountries)
        if (c.code == code) return &c;
    return nullptr;
}

ULONG CurrentCountry() {
    const char* setting = std::getenv("OS2_COUNTRY");
    if (!setting || !*setting) return kDefaultCountry;
    char* end = nullptr;
    // Base 10 is given explicitly so that the leading zero of "049" does not mean octal. For
    // "049,850" parsing stops at the comma and yields 49.
    unsigned long code = std::strtoul(setting, &end, 10);
    // Rejects text without leading digits, digits followed by anything but a comma ("49x"), and
    // countries without a row. What follows the comma is not looked at.
    if (end == setting || (*end && *end != ',') || !Find(static_cast<ULONG>(code))) {
        KV_TRACE(Nls, "OS2_COUNTRY \"%s\" not known, country %u", setting, kDefaultCountry);
        return kDefaultCountry;
    }
    return static_cast<ULONG>(code);
}

// The country and code page a call asks for (0: the current ones), or null.
const Country* Select(const COUNTRYCODE& cc) {
    if (cc.codepage != 0 && cc.codepage != kCodePage) return nullptr;
    return Find(cc.country == 0 ? CurrentCountry() : cc.country);
}

// Clears the whole field first and copies at most size - 1 bytes, so the field ends in a zero and
// longer text is cut.
void Put(CHAR* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

COUNTRYINFO InfoOf(const Country& c) {
    COUNTRYINFO ci{};
    ci.country = c.code;
    ci.codepage = kCodePage;
    ci.fsDateFmt = c.dateFmt;
    Put(ci.szCurrency, sizeof ci.szCurrency, c.currency);
    Put(ci.szThousandsSeparator, sizeof ci.szThousandsSeparator, c.thousands);
    Put(ci.szDecimal, sizeof ci.szDecimal, c.decimal);
    Put(ci.szDateSeparator, sizeof ci.szDateSeparator, c.dateSep);
    Put(ci.szTimeSeparator, sizeof ci.szTimeSeparator, c.timeSep);
    ci.fsCurrencyFmt = c.currencyFmt;
    ci.cDecimalPlace = c.decimals;
    ci.fsTimeFmt = c.timeFmt;
    Put(ci.szDataSeparator, sizeof ci.szDataSeparator, c.dataSep);
    return ci;
}

}  // namespace
}  // namespace kv::nls

using namespace kv::nls;

extern "C" {

APIRET APIENTRY DosQueryCtryInfo(ULONG cb, PCOUNTRYCODE pcc, PCOUNTRYINFO pci, PULONG pcbActual) {
    KV_TRACE(Nls, "DosQueryCtryInfo(%u, %u/%u, %p, %p)", cb, pcc ? pcc->country : 0u, pcc ? pcc->codepage : 0u,
             static_cast<void*>(pci), static_cast<void*>(pcbActual));
    if (APIRET rc; kv::fault::Hit("DosQueryCtryInfo", "", rc)) return rc;
    if (!pcc || !pci || !pcbActual) return ERROR_INVALID_PARAMETER;
    const Country* c = Select(*pcc);
    if (!c) return ERROR_NO_COUNTRY_OR_CODEPAGE;
    COUNTRYINFO ci = InfoOf(*c);
    // A short buffer still gets the leading bytes of the structure: cb = 10 copies 10 bytes,
    // stores 10 in *pcbActual and returns ERROR_NLS_TABLE_TRUNCATED.
    ULONG n = cb < sizeof ci ? cb : static_cast<ULONG>(sizeof ci);
    std::memcpy(pci, &ci, n);
    *pcbActual = n;
    return n < sizeof ci ? ERROR_NLS_TABLE_TRUNCATED : NO_ERROR;
}

APIRET APIENTRY DosMapCase(ULONG cb, PCOUNTRYCODE pcc, PCHAR pch) {
    KV_TRACE(Nls, "DosMapCase(%u, %u/%u, %p)", cb, pcc ? pcc->country : 0u, pcc ? pcc->codepage : 0u,
             static_cast<void*>(pch));
    if (APIRET rc; kv::fault::Hit("DosMapCase", "", rc)) return rc;
    // A null buffer is accepted when the count is zero.
    if (!pcc || (cb > 0 && !pch)) return ERROR_INVALID_PARAMETER;
    if (!Select(*pcc)) return ERROR_NO_COUNTRY_OR_CODEPAGE;
    // Maps in place, one byte to one byte, so the length never changes. The country is only
    // validated; the mapping is the same for all of them.
    for (ULONG i = 0; i < cb; ++i) pch[i] = kv::Cp850ToUpper(pch[i]);
    return NO_ERROR;
}

APIRET APIENTRY DosInsertMessage(PCHAR* pTable, ULONG cTable, PCSZ pchMsg, ULONG cbMsg, PCHAR pchBuf, ULONG cbBuf,
                                 PULONG pcbMsg) {
    KV_TRACE(Nls, "DosInsertMessage(%p, %u, %.*s, %u, %p, %u, %p)", static_cast<void*>(pTable), cTable,
             pchMsg ? static_cast<int>(cbMsg) : 4, pchMsg ? pchMsg : "NULL", cbMsg, static_cast<void*>(pchBuf), cbBuf,
             static_cast<void*>(pcbMsg));
    if (APIRET rc; kv::fault::Hit("DosInsertMessage", "", rc)) return rc;
    // An insert is named by a single digit, %1 to %9, so more than nine could not be addressed.
    if (cTable > 9) return ERROR_MR_INV_IVCOUNT;
    if ((cTable > 0 && !pTable) || (cbMsg > 0 && !pchMsg) || !pchBuf || !pcbMsg) return ERROR_INVALID_PARAMETER;
    ULONG out = 0;
    // Copies as much as still fits and returns false when it had to cut. As out never passes
    // cbBuf, the subtraction for the room cannot wrap.
    auto put = [&](const char* text, std::size_t n) {
        std::size_t room = cbBuf - out;
        std::size_t take = n < room ? n : room;
        std::memcpy(pchBuf + out, text, take);
        out += static_cast<ULONG>(take);
        return take == n;
    };
    bool fits = true;
    for (ULONG i = 0; i < cbMsg && fits; ++i) {
        char c = pchMsg[i];
        // A number above cTable is no insert: with two inserts, "%3" is copied as it stands. The
        // test on i + 1 keeps a '%' at the very end from reading past the message.
        if (c == '%' && i + 1 < cbMsg && pchMsg[i + 1] >= '1' && pchMsg[i + 1] <= '9' &&
            static_cast<ULONG>(pchMsg[i + 1] - '0') <= cTable) {
            const char* insert = pTable[pchMsg[i + 1] - '1'];
            // A null table entry counts as empty text. Inserted text is not scanned again, so a
            // "%1" inside an insert stays literal.
            fits = put(insert ? insert : "", insert ? std::strlen(insert) : 0);
            ++i;
        } else {
            fits = put(&c, 1);
        }
    }
    *pcbMsg = out;
    // On overflow the buffer holds the part that fitted and *pcbMsg its length. No terminating
    // zero is added in either case.
    return fits ? NO_ERROR : ERROR_MR_MSG_TOO_LONG;
}

}  // extern "C"
