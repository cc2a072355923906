/*
 * Gives verdicts and tree states their report words and folds many outcomes into one. combine()
 * merges two verdicts at a time and can start from Verified, its lowest rank. TreeTotals is fed
 * one state at a time through count() and asked for its verdict afterwards.
 */
#include "sealcheck/CheckResult.h"

namespace sealcheck {

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Verified:
            return "verified";
        case Verdict::Pending:
            return "pending";
        case Verdict::NotChecked:
            return "not checked";
        case Verdict::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, which must not read as verified.
    return "failed";
}

Verdict combine(Verdict a, Verdict b) {
    // Ranks are spelled out because the enum's own order differs: it puts NotChecked after
    // Pending, while here Pending outweighs NotChecked. Pending (2) with NotChecked (1) gives
    // Pending.
    auto rank = [](Verdict v) {
        switch (v) {
            case Verdict::Verified:
                return 0;
            case Verdict::NotChecked:
                return 1;
            case Verdict::Pending:
                return 2;
            case Verdict::Failed:
                return 3;
        }
        return 3;
    };
    return rank(a) >= rank(b) ? a : b;
}

const char* treeStateName(TreeState state) {
    switch (state) {
        case TreeState::Sealed:
            return "sealed";
        case TreeState::Pending:
            return "pending";
        case TreeState::Unsealed:
            return "unsealed";
        case TreeState::Changed:
            return "changed";
        case TreeState::Malformed:
            return "seal malformed";
        case TreeState::Orphaned:
            return "orphaned seal";
    }
    return "seal malformed";
}

void TreeTotals::count(TreeState state) {
    if (state != TreeState::Orphaned) ++files;
    switch (state) {
        case TreeState::Sealed:
            ++sealed;
            break;
        case TreeState::Pending:
            ++pending;
            break;
        case TreeState::Unsealed:
            ++unsealed;
            break;
        case TreeState::Changed:
            ++changed;
            break;
        case TreeState::Malformed:
            ++malformed;
            break;
        case TreeState::Orphaned:
            ++orphaned;
            break;
    }
}

Verdict TreeTotals::verdict() const {
    // The worst state decides, whatever the numbers: 10 sealed, 1 pending and 1 changed give
    // Failed. With all counters at zero the result is Verified.
    if (changed > 0 || malformed > 0) return Verdict::Failed;
    if (pending > 0 || unsealed > 0) return Verdict::Pending;
    return Verdict::Verified;
}

}  // namespace sealcheck
