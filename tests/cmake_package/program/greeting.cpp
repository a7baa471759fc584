// An exported C function that returns a fixed greeting from the DLL.
extern "C" __declspec(dllexport) const char* greeting() { return "greetings from a DLL of the build"; }
