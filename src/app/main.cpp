// sigilvault: the desktop application.
#include "app/SigilVaultApp.h"

int main(int argc, char** argv) { return runSigilVault(argc, argv); }
