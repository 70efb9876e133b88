/* A stand-in for a vendor's provider DLL: imports a DLL of its own, which is found only beside it
 * or through PATH, never in the system folder. */
__declspec(dllimport) int QaDependencia(void);

__declspec(dllexport) int QaProvedor(void) { return QaDependencia() + 1; }
