/* The DLL that a stand-in provider depends on, installed beside it as vendors of tokens and cloud
 * keys do. The DLL-loading tests also copy it into the current folder under another name, as a
 * DLL that someone planted there. */
__declspec(dllexport) int QaDependencia(void) { return 42; }
