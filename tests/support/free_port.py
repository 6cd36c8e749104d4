#!/usr/bin/env python3
"""Prints a port in the range the service accepts (1024 to 49151) that is free
on IPv4 and IPv6 now, picked at random as the C++ tests' FreePort picks one
(tests/support/ports.cpp), so that parallel runs do not pick the same one."""
import random
import socket
import sys

for _ in range(200):
    port = random.randint(20000, 32000)
    try:
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            with socket.socket(family, socket.SOCK_STREAM) as s:
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((address, port))
                s.listen()
    except OSError:
        continue
    print(port)
    sys.exit(0)
sys.exit("no free port")
