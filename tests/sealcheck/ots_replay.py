"""Replays an OpenTimestamps file with the stock OpenTimestamps library.

Usage: ots_replay.py FILE FILE.ots
Prints "digest ok" when the file's SHA-256 is the one the proof starts from,
then one line per attestation the library reaches: its tag, the message the
operations lead to and the payload, in hex. Exit status 2 when the library
cannot be imported.
"""
import hashlib
import sys

try:
    from opentimestamps.core.serialize import StreamDeserializationContext
    from opentimestamps.core.timestamp import DetachedTimestampFile
except ImportError as error:
    print("cannot import opentimestamps: %s" % error)
    sys.exit(2)


def main(path, ots):
    with open(ots, "rb") as stream:
        detached = DetachedTimestampFile.deserialize(StreamDeserializationContext(stream))
    with open(path, "rb") as content:
        digest = hashlib.sha256(content.read()).digest()
    print("digest ok" if detached.file_digest == digest else "digest differs")
    for message, attestation in detached.timestamp.all_attestations():
        payload = getattr(attestation, "payload", b"")
        if hasattr(attestation, "height"):
            payload = attestation.height.to_bytes(8, "big")
        print("%s %s %s" % (attestation.TAG.hex(), message.hex(), payload.hex()))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
