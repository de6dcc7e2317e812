// A small module for the module tests, installed as TESTMOD.DLL.
extern "C" {

__attribute__((visibility("default"))) int TestModAdd(int a, int b) { return a + b; }

static int g_calls = 0;
__attribute__((visibility("default"))) int TestModCount() { return ++g_calls; }

}
