#!/usr/bin/env python3
"""The installed change-stream schema as a host's own tools read it: a valid
JSON Schema (2020-12) under a standard validator, which accepts a vote's real
batches and refuses the faults a renderer would trip over.

    schema_check.py SCHEMA FIXTURE
"""
import copy
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1]))
    fixture = json.load(open(sys.argv[2]))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for name in ("snapshot", "update"):
        validator.validate(fixture[name])

    snapshot = fixture["snapshot"]
    label = next(i for i, op in enumerate(snapshot) if op.get("kind") == "label")

    def broken(change):
        batch = copy.deepcopy(snapshot)
        change(batch[label])
        return batch

    faults = {
        "an unknown kind": lambda op: op.update(kind="button"),
        "a label without spans": lambda op: op["props"].pop("spans"),
        "an unknown property": lambda op: op["props"].update(shadow=1),
        "a colour beyond 32 bits": lambda op: op["props"].update(background=2**32),
        "a frame with null": lambda op: op["props"]["frame"].__setitem__(2, None),
        "an unknown operation": lambda op: op.update(op="move"),
        "node id 0 created": lambda op: op.update(id=0),
    }
    failures = [what for what, change in faults.items() if validator.is_valid(broken(change))]
    if failures:
        sys.exit("the schema accepts: " + ", ".join(failures))
    print("the schema is valid and refuses all %d faults" % len(faults))


if __name__ == "__main__":
    main()
