#!/usr/bin/env python3
"""Writes a users.txt of about the given size (default 200 KB) in Windows-1251:
one JSON object per line, as an access-control site's user list looks."""
import random
import sys

path = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 200 * 1024
rng = random.Random(7)
surnames = ["Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Волков", "Фёдоров"]
names = ["Иван", "Пётр", "Сергей", "Алексей", "Дмитрий", "Николай", "Андрей", "Юрий"]
patronymics = ["Иванович", "Петрович", "Сергеевич", "Алексеевич", "Дмитриевич", "Юрьевич"]
divisions = ["Отдел охраны", "Бухгалтерия", "Склад №2", "Цех 4", "Администрация", "ИТ-отдел"]

lines = ["["]
total = 1
n = 0
while total < size:
    n += 1
    keys = ",".join('"%010X"' % rng.getrandbits(40) for _ in range(rng.randint(1, 2)))
    line = '{"t":"%06d","n":"%s %s %s","d":"%s","k":[%s]},' % (
        n, rng.choice(surnames), rng.choice(names), rng.choice(patronymics),
        rng.choice(divisions), keys)
    lines.append(line)
    total += len(line.encode("cp1251")) + 2
lines[-1] = lines[-1].rstrip(",")
lines.append("]")
with open(path, "wb") as f:
    f.write("\r\n".join(lines).encode("cp1251") + b"\r\n")
