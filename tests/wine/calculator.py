#!/usr/bin/env python3
"""A calculator on a pseudo-terminal, unkind about rates: makes PATH a link to the slave end, and
for each decimal key code read from standard input sends that byte when the slave was set to the
calculator's RATE, or else bytes that are no key codes, as a byte sent at one rate and read at
another comes out. Ends when standard input does."""
import os
import sys
import termios
import tty

path, rate = sys.argv[1], int(sys.argv[2])
speed = getattr(termios, f"B{rate}")
master, slave = os.openpty()
tty.setraw(slave)
if os.path.lexists(path):
    os.remove(path)
os.symlink(os.ttyname(slave), path)
for line in sys.stdin:
    if not line.strip():
        continue
    key = int(line)
    if termios.tcgetattr(slave)[5] == speed:
        os.write(master, bytes([key]))
    else:
        os.write(master, bytes([0x00, 0xF8]))
os.remove(path)
