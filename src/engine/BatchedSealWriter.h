#pragma once

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/FileToSeal.h"
#include "engine/StableHash.h"

class AtomicFile;
class PassedOverFiles;
class UIInterface;

/// Writes the seals of a retrieval batch by batch, as git's
/// core.fsyncMethod=batch writes objects: every seal of a batch is written to
/// its temporary, one flush of the file system puts them on disk together
/// with the files they seal, and only then do they take their names; the
/// state files they replace go after the next flush, which makes those
/// renames durable too. So a seal never names content that is not on disk,
/// a power loss leaves each seal whole or absent, and a state file goes only
/// once its seal survives one; at the cost of one flush per batch instead of
/// two per file. The writes, renames and removals of a batch run on the
/// core's parallel loop; reports and problems go out on the calling thread.
///
/// One owner thread. finish() ends the work; without it (an error, a stop)
/// the state files of seals already placed stay, and the next scan finds
/// the seal up to date and takes the state file's seal again.
class BatchedSealWriter {
public:
    /// One file's seal: its text (a JSON object in compact form, judged by
    /// isCompleteSealText) and the status its hash was confirmed at.
    struct Seal {
        FileToSeal* file;
        std::string_view text;
        FileStatus confirmed;
    };

    BatchedSealWriter(UIInterface& ui, PassedOverFiles& problems);
    ~BatchedSealWriter();
    BatchedSealWriter(const BatchedSealWriter&) = delete;
    BatchedSealWriter& operator=(const BatchedSealWriter&) = delete;

    /// Writes the batch: a file changed since its confirmation gets no seal,
    /// a malformed seal or one that cannot be written passes its file over.
    /// The texts need to live only during the call. Complete seals are
    /// reported Valid once their state file is gone; an incomplete seal's
    /// state file is rewritten with it instead.
    void write(const std::vector<Seal>& seals);
    /// Makes the last batch durable and settles its state files.
    void finish();

private:
    struct Placed {
        FileToSeal* file;
        bool complete;
        std::string incompleteText;  // the seal for the state file, when incomplete
    };

    // Removes or rewrites the state files of the seals placed before the
    // last flush.
    void settle();

    UIInterface& ui_;
    PassedOverFiles& problems_;
    std::vector<Placed> placed_;  // renamed, not yet made durable by a flush
};
