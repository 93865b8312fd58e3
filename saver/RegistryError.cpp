#include "saver/RegistryError.h"

#include "foundation/Language.h"

void ShowRegistryWriteError(HWND owner) {
    const CLanguage &language = GetLanguage();
    ::MessageBoxA(owner,
                  language.Translate("Error writing to the system registry. Please NOTE: You need to have "
                                     "sufficient administrative rights to run this program successfully.").c_str(),
                  language.Translate("Error!").c_str(), MB_ICONERROR);
}
