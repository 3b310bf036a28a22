# The clients of bench/lockout_floods.sh: one flood and, in a process of its own so that the
# flood's event loop does not delay it, the administrator's probe.
#   python3 bench/lockout_floods.py FLOOD PORT SECRET SECONDS
import asyncio, collections, multiprocessing, sys, time

from admin_token import admin_token

flood, port, secret, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), float(sys.argv[4])
ADMIN_FROM = "127.0.200.1"
WARM_UP = 3.0  # the flood reaches its size before the probe starts
REOPEN_PAUSE = 0.1


def addresses(count):
    return [f"127.0.{1 + i // 250}.{1 + i % 250}" for i in range(count)]


async def status_of(reader, timeout):
    line = await asyncio.wait_for(reader.readline(), timeout)
    return line.split()[1].decode() if line.startswith(b"HTTP/") else "closed"


async def probe(results, end):
    request = (f"GET /api/auth/users HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {admin_token(secret)}\r\n"
               "Connection: close\r\n\r\n").encode()
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port, local_addr=(ADMIN_FROM, 0)), 10)
            writer.write(request)
            status = await status_of(reader, 10)
            await asyncio.wait_for(reader.read(), 10)
            writer.close()
        except (OSError, asyncio.TimeoutError) as error:
            status = type(error).__name__
        elapsed = time.monotonic() - started
        results.append((status, elapsed * 1000))
        await asyncio.sleep(max(0.0, 0.05 - elapsed))


def run_probe():
    time.sleep(WARM_UP)
    results = []
    asyncio.run(probe(results, time.monotonic() + seconds))
    answers = collections.Counter(status for status, _ in results)
    times = sorted(ms for _, ms in results)
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
    in_time = sum(1 for status, ms in results if status == "200" and ms <= 100)
    print(f"  admin GET /api/auth/users: {dict(answers)} of {len(times)}, 200 within 100 ms: {in_time}; "
          f"all tries p50 {pick(0.5):.1f} ms, p99 {pick(0.99):.1f} ms, max {times[-1]:.1f} ms", flush=True)


async def slow_login_body(source, stop, tally):
    head = (b"POST /api/auth/login HTTP/1.1\r\nHost: zub.local\r\nContent-Type: application/json\r\n"
            b"Content-Length: 64\r\n\r\n")
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            tally["opened"] += 1
            writer.write(head)
            while not stop.is_set():
                writer.write(b" ")
                await writer.drain()
                try:
                    data = await asyncio.wait_for(reader.read(4096), 5)
                except asyncio.TimeoutError:
                    continue
                if data.startswith(b"HTTP/"): tally[data.split()[1].decode()] += 1
                if not data: tally["closed by the server"] += 1
                break
            writer.close()
        except OSError:
            tally["refused or reset"] += 1
        await asyncio.sleep(REOPEN_PAUSE)


async def idle_connection(source, stop, tally):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            tally["opened"] += 1
            data = b""
            while not stop.is_set():
                try:
                    data = await asyncio.wait_for(reader.read(4096), 1)
                    break
                except asyncio.TimeoutError:
                    continue
            if data.startswith(b"HTTP/"): tally[data.split()[1].decode()] += 1
            elif not stop.is_set(): tally["closed by the server"] += 1
            writer.close()
        except OSError:
            tally["refused or reset"] += 1
        await asyncio.sleep(REOPEN_PAUSE)


async def wrong_passwords(source, stop, tally):
    body = b'{"username":"admin","password":"wrong-Pass1"}'
    request = (b"POST /api/auth/login HTTP/1.1\r\nHost: zub.local\r\nContent-Type: application/json\r\n"
               b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            writer.write(request)
            tally[await status_of(reader, 30)] += 1
            writer.close()
        except (OSError, asyncio.TimeoutError):
            tally["refused or reset"] += 1
            await asyncio.sleep(REOPEN_PAUSE)


async def keepalive(source, stop, tally, request, pause):
    """One keep-alive connection asking again after each answer and the pause; reopened when closed."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            tally["opened"] += 1
            while not stop.is_set():
                writer.write(request)
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
                status = head.split()[1].decode()
                length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n")
                               if line.lower().startswith(b"content-length:")), 0)
                await reader.readexactly(length)
                tally[status] += 1
                if pause:
                    await asyncio.sleep(pause)
            writer.close()
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, IndexError):
            if not stop.is_set(): tally["closed or reset"] += 1
        await asyncio.sleep(REOPEN_PAUSE)


def health_every_2s(source, stop, tally):
    return keepalive(source, stop, tally, b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 2.0)


def session_requests(source, stop, tally):
    request = (f"GET /api/auth/users HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {admin_token(secret)}"
               "\r\n\r\n").encode()
    return keepalive(source, stop, tally, request, 0.0)


async def signing_in(source, stop, tally):
    """A client signing in with the right password again and again, timing each sign-in."""
    body = b'{"username":"admin","password":"bench-Pass1"}'
    request = (b"POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
    while not stop.is_set():
        started = time.monotonic()
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            writer.write(request)
            status = await status_of(reader, 30)
            writer.close()
        except (OSError, asyncio.TimeoutError):
            status = "refused or reset"
        tally[f"sign-in {status}"] += 1
        if status == "200" and time.monotonic() - started <= 2.0: tally["sign-in 200 within 2 s"] += 1


async def signing_in_under_load(source, stop, tally):
    # The first address signs in; the others keep the server busy with signed-in requests.
    if source == addresses(1)[0]:
        await asyncio.gather(*(signing_in(f"127.0.250.{1 + i}", stop, tally) for i in range(4)))
    else:
        await session_requests(source, stop, tally)


async def run_flood(kind, per_address, count):
    stop, tally = asyncio.Event(), collections.Counter()
    tasks = [asyncio.create_task(kind(source, stop, tally)) for source in addresses(count) for _ in range(per_address)]
    await asyncio.sleep(WARM_UP + seconds)
    stop.set()
    if tasks:
        await asyncio.wait(tasks, timeout=10)
    return tally


async def nothing(source, stop, tally):
    await stop.wait()


floods = {
    "none": (nothing, 0, 0),
    "slow-login-bodies": (slow_login_body, 256, 17),
    "idle-connections": (idle_connection, 250, 40),
    "wrong-passwords": (wrong_passwords, 1, 60),
    "session-connections": (session_requests, 64, 1),
    "public-keepalive-64": (health_every_2s, 8, 64),
    "public-keepalive-80": (health_every_2s, 8, 80),
    # The server runs with ZUB_TRUST_LOCAL_CIDR=127.0.1.0/24 for this one: these addresses are in it.
    "trusted-keepalive": (health_every_2s, 256, 17),
    "sign-ins-under-load": (signing_in_under_load, 1, 65),
}
kind, per_address, count = floods[flood]
print(f"{flood}: {per_address} connection(s) from each of {count} addresses, {seconds:.0f} s" if count else
      f"no flood, {seconds:.0f} s", flush=True)
prober = multiprocessing.Process(target=run_probe)
prober.start()
tally = asyncio.run(run_flood(kind, per_address, count))
prober.join()
print(f"  flood answered: {dict(tally)}", flush=True)
