#pragma once

#include <memory>
#include <mutex>
#include <optional>

class APICaller;
class DesktopUI;
class FilesystemScanner;
class LocalSealService;
class SealCountingUI;
class Signer;

// The engine objects of the desktop application, each owned by a small
// service that builds it from the settings of the moment it is made. An
// operation of the application delegate holds one FSScanAppService from its
// start to its end, so a changed server, credential, signing choice or key
// takes effect with the next operation.
//
// Building a service reads the keyring (the credential, the signing key) and
// may start the local sealing service: it blocks, so build services on a
// work thread.

/// An APICaller for the settings' server URL and credential pair.
class APICallerAppService {
public:
    /// When the server URL is the built-in local service's and nothing
    /// answers there, `localService` (may be null) starts it first.
    APICallerAppService(DesktopUI& ui, LocalSealService* localService);
    ~APICallerAppService();
    APICaller* get() { return apiCaller_.get(); }

private:
    std::unique_ptr<APICaller> apiCaller_;
};

/// The Signer of the keyring's signing key, made on first use.
class SignerAppService {
public:
    explicit SignerAppService(DesktopUI& ui);
    ~SignerAppService();

    static constexpr const char* kKeyNotStoredMessage =
        "Your keyring could not store the signature key. Unlock or create a keyring, or turn signing off "
        "in the Preferences.";

    /// Null while signing is off. With signing on and no key in the keyring,
    /// creates a key and stores it first. A keyring that cannot be read (or
    /// stays locked) throws its error, so a key it did not show is never
    /// replaced. A keyring that does not store the new key (or a legacy key
    /// from the preferences) throws SignKeyNotStoredException with
    /// kKeyNotStoredMessage: no signer with a key the keyring does not hold.
    /// A key made here marks the settings' keyExportPending. Decided once
    /// per service, unless it threw; thread-safe.
    Signer* get();

private:
    DesktopUI& ui_;
    std::mutex mutex_;
    std::optional<std::unique_ptr<Signer>> signerLazy_;  // none: not decided yet
};

/// The FilesystemScanner of one operation, with its APICaller and Signer.
class FSScanAppService {
public:
    FSScanAppService(DesktopUI& ui, LocalSealService* localService);
    /// Deletes the scanner, then the APICaller and the Signer.
    ~FSScanAppService();
    FilesystemScanner* get() { return fsScanner_.get(); }

private:
    std::shared_ptr<SignerAppService> signer_;
    std::shared_ptr<APICallerAppService> apiCaller_;
    std::unique_ptr<SealCountingUI> scannerUI_;  // the scanner's view of the bridge
    std::unique_ptr<FilesystemScanner> fsScanner_;
};
