#include "desktop/platform/QSettingsStore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include "core/XdgDirectories.h"

namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QSettingsStore::QSettingsStore(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromLocal8Bit(file.c_str()), QSettings::IniFormat)) {}

QSettingsStore::~QSettingsStore() = default;

std::optional<std::filesystem::path> QSettingsStore::defaultFile() {
    std::optional<std::filesystem::path> configHome = XdgDirectories::configHome();
    if (!configHome) return std::nullopt;
    return *configHome / "quorvantis" / "sigilvault.ini";
}

bool QSettingsStore::sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::optional<std::string> QSettingsStore::read(const std::string& key) const {
    QVariant value = settings_->value(qText(key));
    // An INI file hands back text; a list ("a, b" unquoted) or a value in
    // QSettings' own binary notation is not a setting of ours.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void QSettingsStore::write(const std::string& key, const std::string& value) {
    settings_->setValue(qText(key), qText(value));
}

void QSettingsStore::remove(const std::string& key) { settings_->remove(qText(key)); }
