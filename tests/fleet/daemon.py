"""A stand-in for an instance's daemon: on 127.0.0.1:PORT of the network
namespace it runs in, answers each identity request the way the product's
daemon does, with the instance name and its own pid. It ends by itself
after SECONDS (and after 1000 requests), so a test that loses track of it
leaves nothing running for long.

    python3 daemon.py PORT INSTANCE SECONDS
"""

import os
import socket
import struct
import sys
import time


def main():
    port, instance, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    reply = b"HTTP/1.0 200 msg=OK&ident=Vorlaxen%20fleet%20test&instance="
    reply += instance.encode() + b"&pid=" + struct.pack("=i", os.getpid()) + b"&\r\n"
    end = time.monotonic() + seconds
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", port))
        server.listen(16)
        print("listening", flush=True)
        for _ in range(1000):
            left = end - time.monotonic()
            if left <= 0:
                break
            server.settimeout(left)
            try:
                conn, _ = server.accept()
            except socket.timeout:
                break
            with conn:
                conn.settimeout(2)
                try:
                    conn.recv(1024)
                    conn.sendall(reply)
                except OSError:
                    pass


if __name__ == "__main__":
    main()
