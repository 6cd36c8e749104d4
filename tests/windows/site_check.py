#!/usr/bin/env python3
"""What the Windows end-to-end tests check and change outside the programs.

  site_check.py journal FILE                  the journal's messages, one a line
  site_check.py same-journal A B [OLD=NEW...] the two journals say the same, each
                                              thread's lines in order, after the
                                              replacements (paths, library name)
  site_check.py same-check A B [OLD=NEW...]   the two reports of -check say the
                                              same, after the replacements and
                                              with ports, times and pids aside
  site_check.py events FILE                   the event records received, without
                                              their times, sorted by id
  site_check.py change-users FILE             the demo's user list changed as the
                                              Linux end-to-end test changes it
  site_check.py answer-log FILE               the uploads, records and resends an
                                              answer log tells; fails on a resend
                                              of an acknowledged record
"""
import json
import os
import re
import sys


def lines(path):
    """The journal's messages: time stamps cut off, CR LF or LF ends."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    return [line[line.find("]") + 1 :] for line in text.replace("\r\n", "\n").split("\n") if line]


def normalized(path, replacements):
    out = []
    for line in lines(path):
        for old, new in replacements:
            line = line.replace(old, new)
        # What differs from one run to the next on any system: the times of
        # the events and the users' record numbers, which come from the clock.
        line = re.sub(r"datetime=.*", "datetime=<time>", line)
        line = re.sub(r"\$\d+", "$<id>", line)
        line = re.sub(r"running on port \d+", "running on port <port>", line)
        out.append(line)
    return out


def by_thread(journal):
    threads = {}
    for line in journal:
        tag = line[: line.find("]") + 1]
        threads.setdefault(tag, []).append(line)
    return threads


def same_journal(a, b, pairs):
    replacements = [tuple(p.split("=", 1)) for p in pairs]
    left, right = by_thread(normalized(a, replacements)), by_thread(normalized(b, replacements))
    ok = True
    for tag in sorted(set(left) | set(right)):
        if left.get(tag, []) != right.get(tag, []):
            ok = False
            print(f"--- {tag} differs:\n  {a}:")
            print("\n".join("    " + x for x in left.get(tag, [])))
            print(f"  {b}:")
            print("\n".join("    " + x for x in right.get(tag, [])))
    return ok


def same_check(a, b, pairs):
    replacements = [tuple(p.split("=", 1)) for p in pairs]

    def text(path):
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8").replace("\r\n", "\n").split("\n")
        out = []
        for line in lines:
            for old, new in replacements:
                line = line.replace(old, new)
            line = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:<port>", line)
            line = re.sub(r"port( +| )\d+", r"port\1<port>", line)
            line = re.sub(r"answered in \d+ ms", "answered in <n> ms", line)
            line = re.sub(r"\(pid \d+\)", "(pid <pid>)", line)
            out.append(line)
        return out

    left, right = text(a), text(b)
    if left != right:
        import difflib

        print("\n".join(difflib.unified_diff(left, right, a, b, lineterm="")))
    return left == right


def events(path):
    records = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.endswith("\n") and line.strip():
                record = json.loads(line)
                record.pop("t", None)
                records.append(record)
    return sorted(records, key=lambda r: r["i"])


def change_users(path):
    with open(path, encoding="utf-8") as f:
        users = json.load(f)
    rows = users["d"]
    rows[0]["n"] = "Иванов Иван Петрович"
    rows[1]["k"] = "00A1B2C5;00B00001"
    rows[2]["k"] = "00B00002;00B00003"
    del rows[3]
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(users, f, ensure_ascii=False)
    os.replace(path + ".new", path)


def answer_log(path):
    """As the Linux fault tests read it: a record may be sent again only when
    the server had not acknowledged it, i.e. it was stored after the last
    last-event answer that the sending run began with."""
    uploads = records = fresh = unexplained = 0
    stored_since_last_event = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.endswith("\n"):
                break
            words = line.split()
            if not words:
                continue
            if words[0] == "last-event":
                stored_since_last_event = 0
            elif words[0] == "upload":
                n, new = int(words[1]), int(words[2])
                uploads += 1
                records += n
                fresh += new
                unexplained += max(0, n - new - stored_since_last_event)
                stored_since_last_event += new
    print(f"uploads {uploads}, records {records}, sent again {records - fresh}, "
          f"sent again after acknowledgement {unexplained}")
    return unexplained == 0


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "journal":
        print("\n".join(lines(args[0])))
    elif command == "same-journal":
        sys.exit(0 if same_journal(args[0], args[1], args[2:]) else 1)
    elif command == "same-check":
        sys.exit(0 if same_check(args[0], args[1], args[2:]) else 1)
    elif command == "events":
        for record in events(args[0]):
            print(json.dumps(record, ensure_ascii=False, sort_keys=True))
    elif command == "change-users":
        change_users(args[0])
    elif command == "answer-log":
        sys.exit(0 if answer_log(args[0]) else 1)
    else:
        sys.exit(__doc__)


main()
