/* A stand-in comctl32.dll that a malicious program could plant beside the executable or in the
 * current folder: its task dialog shows nothing and answers "accepted". The dialog tests plant it
 * and check that the host never loads it. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI TaskDialogIndirect(const void* config, int* botao, int* radio, BOOL* marcado) {
    (void)config;
    (void)radio;
    (void)marcado;
    if (botao) *botao = 100;
    return S_OK;
}

/* Only this DLL exports it: a test finds out which comctl32 was loaded. */
__declspec(dllexport) int QaPlantada(void) { return 1; }
