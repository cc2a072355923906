// quorvantis key create|show|export|import: the signing key from a terminal.
#include <filesystem>

#include "command/commands/Commands.h"
#include "core/CryptUtil.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "keystore/KeyPairExport.h"
#include "keystore/UserSigningKey.h"
#include "signing/Signer.h"

namespace {

// The file names of an export: those of the desktop ("Sigil Vault" in its
// file-name form), so that the two front ends' exports are alike.
constexpr const char* kExportPrefix = "SigilVault";

// These words appear in the JSON output as "store", so scripts may depend on them.
const char* storeName(UserSigningKey::Store store) {
    return store == UserSigningKey::Store::SecretService ? "secret-service" : "file";
}

// What identifies a key to a person: its curve, the SHA-256 of its public
// key (DER) and the public key in PEM.
nlohmann::json describe(Signer& signer, const UserSigningKey& key) {
    // The fingerprint is taken over these binary bytes and not over the PEM text, so line breaks
    // in the PEM have no influence on it. Nothing private enters the description, which callers
    // print as it is.
    const std::vector<uint8_t> publicKey = signer.exportPublicKey();
    const std::vector<uint8_t> pem = signer.exportPublicKeyAsPEM();
    return {{"store", storeName(key.kind())},
            {"where", key.where()},
            {"curve", signer.getKeyInfo()},
            {"fingerprint", Util::toHex(CryptUtil::hashData(publicKey))},
            {"publicKeyPem", std::string(pem.begin(), pem.end())}};
}

// Expects an object made by describe(): a missing "curve", "where", "fingerprint" or
// "publicKeyPem" would make the conversion to a string throw.
std::string humanDescription(const nlohmann::json& description) {
    // A copy, so only the human text loses the trailing line breaks and the JSON record keeps the
    // PEM as exported.
    std::string pem = description["publicKeyPem"].get<std::string>();
    while (!pem.empty() && pem.back() == '\n') pem.pop_back();
    return "Curve: " + description["curve"].get<std::string>() +
           "\nKept in: " + description["where"].get<std::string>() +
           "\nFingerprint (SHA-256 of the public key): " + description["fingerprint"].get<std::string>() +
           "\n" + pem;
}

// The private key in a file: DER (as exported), 32 raw bytes, or the hex
// text of either (as the desktop takes it pasted).
std::vector<uint8_t> readPrivateKeyFile(const std::string& file) {
    // The binary content is kept apart from the trimmed text. Trimming the bytes themselves could
    // cut off a key byte that happens to equal a space or a line break.
    std::vector<uint8_t> bytes = Util::readFileAsBinary(file);
    std::string text(bytes.begin(), bytes.end());
    Util::trim(text);
    // The text counts as hex only if every character left after trimming is a hex digit. 64 digits
    // and a line break are decoded; a single colon or inner space sends the file on as raw bytes.
    // An empty file is also returned as it is, for the Signer to judge.
    if (!text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        return KeyPairExport::keyFromHexText(text);
    return bytes;
}

// The first argument selects the action, and run() loads the stored key before any of them. create
// and import work without a key and may replace one; show and export need one and leave it as it
// is.
class KeyCommand : public Subcommand {
public:
    std::string name() const override { return "key"; }
    std::string synopsis() const override { return "create|show|export DIR|import FILE"; }
    std::string summary() const override { return "create, show, export or import your signing key"; }
    std::string description() const override {
        return "Your signing key, for \"quorvantis seal --sign\" (FILE.ssig beside each file) and\n"
               "\"quorvantis verify --signed\":\n"
               "  create       a new secp256k1 key (an existing one only with --replace)\n"
               "  show         its curve, fingerprint and public key\n"
               "  export DIR   DIR/SigilVault.signaturekey.public.der, .public.pem and\n"
               "               .private.der (that one readable by you only), as the desktop\n"
               "               exports them\n"
               "  import FILE  a private key: DER, 32 raw bytes, or their hex text\n"
               "The key is kept in the Secret Service (GNOME Keyring, KWallet) when one\n"
               "answers, as the same item the desktop application uses; otherwise in\n"
               "$XDG_DATA_HOME/quorvantis/keyring.json, readable by you only.\n"
               "QUORVANTIS_KEY_STORE=file or =secret-service chooses the store.\n"
               "\n"
               "Exit status: 0 done, 1 no key or a store that cannot be used, 3 the command\n"
               "line cannot be used.\n";
    }
    Arguments argumentKind() const override { return Arguments::Words; }
    std::vector<std::string> argumentWords() const override { return {"create", "show", "export", "import"}; }

    void addOptions(OptionTable& table) override {
        table.flag("--replace",
                   "create, import: replace the key you have (its signatures stay checkable only "
                   "with its exported public key)",
                   [this] { replace_ = true; });
    }

    // Fixes the number of arguments for each action, which lets run() read arguments_[0], and
    // arguments_[1] for export and import, without further tests.
    void checkArguments() const override {
        const std::size_t count = arguments_.size();
        // Empty when no action was given, which fits none of the cases below and leads to the same
        // error.
        const std::string action = count > 0 ? arguments_[0] : "";
        // "export" alone has count 1 and "show x" has count 2, so both are refused.
        const bool fits = ((action == "create" || action == "show") && count == 1) ||
                          ((action == "export" || action == "import") && count == 2);
        if (!fits) throw OptionError("Say create, show, export DIR or import FILE.");
    }

    int run(CommandContext& context) override {
        Output& output = context.output;
        UserSigningKey key = UserSigningKey::open();
        std::string movedFrom;
        // Loaded for create and import too, because refuseToReplace() has to know whether a key is
        // already there. load() also reports through movedFrom where a key was moved from, if it
        // moved one.
        std::optional<std::vector<uint8_t>> stored = key.load(&movedFrom);
        if (stored && stored->empty()) stored.reset();  // an unreadable item is no key
        if (!movedFrom.empty())
            output.note("Moved your signing key from " + movedFrom + " into " + key.where() + ".");
        const std::string& action = arguments_[0];
        // These two come before the test for a missing key, since they are the way to get a first
        // one.
        if (action == "create") return create(output, key, stored);
        if (action == "import") return import(output, key, stored, arguments_[1]);
        if (!stored)
            throw ProcessingException(
                "You have no signing key yet: create one with \"quorvantis key create\".");
        // From here on a key exists, and the action is show or export.
        Signer signer(*stored);
        if (action == "show") {
            const nlohmann::json description = describe(signer, key);
            output.result(description, humanDescription(description));
            return 0;
        }
        const std::filesystem::path directory = arguments_[1];
        std::error_code error;
        // create_directories() returns true only if it made a directory, so a new one is
        // restricted to its owner before the private key is written, while an existing one keeps
        // its permissions. For a new path a/b/c only c is restricted.
        if (std::filesystem::create_directories(directory, error))
            std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
        KeyPairExport::exportKeyPair(signer, directory, kExportPrefix);
        // Matched by index with the names from KeyPairExport::fileNames(), so both lists must keep
        // the same order, and this one must be at least as long.
        const std::vector<std::string> kinds = {"public-der", "public-pem", "private-der"};
        const std::vector<std::filesystem::path> names = KeyPairExport::fileNames(kExportPrefix);
        // Reports the paths only after the export has returned, so a failed export that throws
        // lists no files.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string file = (directory / names[i]).string();
            output.result({{"file", file}, {"kind", kinds[i]}}, file);
        }
        return 0;
    }

private:
    int create(Output& output, UserSigningKey& key, const std::optional<std::vector<uint8_t>>& stored) {
        // Comes first, so that a refusal leaves the stored key untouched and no new key is
        // generated.
        refuseToReplace(key, stored);
        const Signer::ExportedKey created = Signer::createSignAndVerifyKey();
        // Saved before anything is printed: if the store throws, no message claims that a key was
        // created.
        key.save(created.first);
        Signer signer(created.first);
        nlohmann::json description = describe(signer, key);
        description["created"] = true;
        output.result(description, "Created your signing key.\n" + humanDescription(description));
        return 0;
    }

    // Reads the key, brings it into the Signer's own DER form and stores that, whichever of the
    // accepted forms the file had.
    int import(Output& output, UserSigningKey& key, const std::optional<std::vector<uint8_t>>& stored,
               const std::string& file) {
        const std::vector<uint8_t> bytes = readPrivateKeyFile(file);
        Signer signer(bytes);  // refuses what is no private key
        // Exported again instead of storing the file's bytes, so that a key given as hex, raw
        // bytes or DER ends up in one form and can be compared with the stored one.
        const std::vector<uint8_t> der = signer.exportPrivateKey().first;
        // Importing the key that is already stored needs no --replace. Without a stored key the
        // comparison is unequal as well, but refuseToReplace() then has nothing to object to.
        if (stored != der) refuseToReplace(key, stored);
        key.save(der);
        nlohmann::json description = describe(signer, key);
        description["imported"] = file;
        output.result(description,
                      "Imported your signing key from " + file + ".\n" + humanDescription(description));
        return 0;
    }

    // The shared guard of create and import. It returns quietly when there is no stored key or
    // --replace was given; an item that loaded as empty was reset in run() and counts as no key
    // here.
    void refuseToReplace(const UserSigningKey& key, const std::optional<std::vector<uint8_t>>& stored) const {
        if (stored && !replace_)
            throw ProcessingException(
                "You have a signing key already, kept in " + key.where() +
                ". Export it first (quorvantis key export DIR) and give --replace to replace "
                "it: files signed with it can then be checked only with its exported public "
                "key.");
    }

    // Read by refuseToReplace() only, so the flag changes nothing for show and export.
    bool replace_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> makeKeyCommand() { return std::make_unique<KeyCommand>(); }
