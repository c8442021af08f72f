"""Independent property-list check for the settings store tests.

dump FILE  prints the file's values as JSON (bytes as a list of numbers, dates as text).
make FILE  writes a property list with nested dictionaries and arrays of every basic kind.
"""
import datetime
import json
import plistlib
import sys


def plain(value):
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, list):
        return [plain(item) for item in value]
    if isinstance(value, bytes):
        return list(value)
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    return value


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "dump":
        with open(path, "rb") as handle:
            print(json.dumps(plain(plistlib.load(handle)), sort_keys=True))
    elif mode == "make":
        document = {
            "Application": "Made",
            "1_0_0": {
                "Count": 42,
                "Negative": -7,
                "Name": "a<b&c \u00e9",
                "Ratio": 0.5,
                "On": True,
                "Off": False,
                "Blob": b"\x00\x01\x02",
                "When": datetime.datetime(2020, 1, 2, 3, 4, 5),
                "List": ["x", "y", {"Inner": 3}],
                "Nested": {"Deep": {"Value": "z"}},
                "After": 9,
            },
        }
        with open(path, "wb") as handle:
            plistlib.dump(document, handle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
