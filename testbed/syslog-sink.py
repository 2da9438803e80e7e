#!/usr/bin/env python3
"""A stand-in system log for the namespaces of testbed/run-example: receives syslog(3)
datagrams on a Unix socket (the namespace's /dev/log) and appends each as one line to a
file, so a test can read everything the library logged.

Usage: syslog-sink.py SOCKET LOGFILE READYFILE   (runs until SIGTERM)
"""
import os
import signal
import socket
import sys


def main():
    sock_path, log_path, ready_path = sys.argv[1:4]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    os.chmod(sock_path, 0o666)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(log_path, "ab", buffering=0) as log:
        open(ready_path, "w").close()
        while True:
            data = sock.recv(65536)
            log.write(data.rstrip(b"\0") + b"\n")


if __name__ == "__main__":
    main()
