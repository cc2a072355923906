#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keystore/SecretStore.h"

/// SecretStore in memory. Records every call, and fails the operations a
/// test names, the way a locked or broken keyring would.
class MemorySecretStore : public SecretStore {
public:
    std::map<std::string, std::string> items;
    /// "find", "remove", "add", "update" as called, with the account.
    std::vector<std::string> calls;
    /// Operations that answer Failure ("find" for a locked keyring).
    std::vector<std::string> failing;
    /// add answers Duplicate once more, as if an item had appeared meanwhile.
    bool duplicateOnNextAdd = false;

    Result find(const std::string& account) override {
        if (auto failure = fails("find", account)) return *failure;
        auto found = items.find(account);
        if (found == items.end()) return status(Status::NotFound);
        Result result = status(Status::Success);
        result.data = found->second;
        return result;
    }

    Result remove(const std::string& account) override {
        if (auto failure = fails("remove", account)) return *failure;
        return status(items.erase(account) > 0 ? Status::Success : Status::NotFound);
    }

    Result add(const std::string& account, const std::string& /*label*/, const std::string& data) override {
        if (auto failure = fails("add", account)) return *failure;
        if (duplicateOnNextAdd || items.count(account) > 0) {
            duplicateOnNextAdd = false;
            items.emplace(account, "appeared meanwhile");
            return status(Status::Duplicate);
        }
        items[account] = data;
        return status(Status::Success);
    }

    Result update(const std::string& account, const std::string& data) override {
        if (auto failure = fails("update", account)) return *failure;
        auto found = items.find(account);
        if (found == items.end()) return status(Status::NotFound);
        found->second = data;
        return status(Status::Success);
    }

private:
    static Result status(Status value) {
        Result result;
        result.status = value;
        return result;
    }

    std::optional<Result> fails(const std::string& operation, const std::string& account) {
        calls.push_back(operation + " " + account);
        for (const std::string& name : failing) {
            if (name == operation) {
                Result result = status(Status::Failure);
                result.code = 7;
                result.description = "The keyring said no";
                result.reason = operation;
                return result;
            }
        }
        return std::nullopt;
    }
};
