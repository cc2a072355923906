#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

/// Several QTest classes in one program: each test file registers its class
/// with QV_APP_SUITE, and the program runs one of them ("--suite NAME",
/// followed by QTest's own arguments) or all. CTest runs each suite apart.
namespace suites {

using Factory = std::function<std::unique_ptr<QObject>()>;

inline std::map<std::string, Factory>& registry() {
    static std::map<std::string, Factory> suites;
    return suites;
}

struct Registration {
    Registration(const char* name, Factory factory) { registry().emplace(name, std::move(factory)); }
};

}  // namespace suites

#define QV_APP_SUITE(Class) \
    static const suites::Registration registration##Class(#Class, [] { return std::make_unique<Class>(); });
