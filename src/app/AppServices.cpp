#include "app/AppServices.h"

#include "app/services/LocalSealService.h"
#include "client/APICaller.h"
#include "desktop/DesktopUI.h"
#include "desktop/SealCountingUI.h"
#include "desktop/Settings.h"
#include "engine/FilesystemScanner.h"
#include "signing/Signer.h"

APICallerAppService::APICallerAppService(DesktopUI& ui, LocalSealService* localService) {
    Settings& settings = ui.settings();
    const std::string serverURL = settings.serverURL();
    const auto [apiKey, apiCredential] = settings.getAPIKeyAndCred();
    if (localService != nullptr) localService->ensureRunning(serverURL);
    apiCaller_ = std::make_unique<APICaller>(serverURL, apiKey, apiCredential, false, ui);
}

APICallerAppService::~APICallerAppService() = default;

SignerAppService::SignerAppService(DesktopUI& ui) : ui_(ui) {}

SignerAppService::~SignerAppService() = default;

Signer* SignerAppService::get() {
    std::lock_guard lock(mutex_);
    if (signerLazy_) return signerLazy_->get();
    Settings& settings = ui_.settings();
    if (!settings.doSigning()) {
        signerLazy_.emplace(nullptr);
        return nullptr;
    }
    std::optional<std::vector<uint8_t>> key;
    try {
        key = settings.getSignKey();
        if (!key) {
            Signer::ExportedKey created = Signer::createSignAndVerifyKey();
            settings.setSignKey(created);
            key = created.first;
            // Only this keyring holds it: the user is reminded to keep a copy.
            settings.setKeyExportPending(true);
        }
    } catch (const SignKeyNotStoredException&) {
        // Settings kept no key the keyring refused, and nothing is signed
        // with one: its signatures would check against no key after the
        // next start. The way on is the user's.
        throw SignKeyNotStoredException(kKeyNotStoredMessage);
    }
    signerLazy_.emplace(std::make_unique<Signer>(*key));
    return signerLazy_->get();
}

FSScanAppService::FSScanAppService(DesktopUI& ui, LocalSealService* localService)
    : signer_(std::make_shared<SignerAppService>(ui)),
      apiCaller_(std::make_shared<APICallerAppService>(ui, localService)),
      scannerUI_(std::make_unique<SealCountingUI>(ui)) {
    fsScanner_ = std::make_unique<FilesystemScanner>(*apiCaller_->get(), false, *scannerUI_, signer_->get(),
                                                     ui.settings().keepOldSeals());
}

FSScanAppService::~FSScanAppService() = default;
