# Shared helpers of the fixture scripts: they stand in for the real scripts of the resource folder,
# follow the same contract, and do what the test wrote into a plan file in the support folder.
import json
import os
import sys


def received_environment():
    # /proc keeps the environment exactly as it was passed; Python may add locale variables of its own.
    try:
        with open('/proc/self/environ', 'rb') as f:
            raw = f.read()
        pairs = [item.decode('utf-8', 'replace').split('=', 1) for item in raw.split(b'\0') if item]
        return {k: v for k, v in pairs}
    except OSError:
        return dict(os.environ)


def same_file(fd, path):
    try:
        a, b = os.fstat(fd), os.stat(path)
        return (a.st_dev, a.st_ino, a.st_rdev) == (b.st_dev, b.st_ino, b.st_rdev)
    except OSError:
        return False


def open_descriptors():
    # fstat opens nothing, so the probe itself adds no descriptor to what it reports.
    found = []
    for fd in range(0, 1024):
        try:
            os.fstat(fd)
            found.append(fd)
        except OSError:
            pass
    return found


def command_line():
    try:
        with open('/proc/self/cmdline', 'rb') as f:
            return [a.decode('utf-8', 'replace') for a in f.read().split(b'\0')[:-1]]
    except OSError:
        return None


def describe_process():
    return {
        'argv': sys.argv,
        'cmdline': command_line(),
        'flags': [sys.flags.isolated, sys.flags.no_site, sys.flags.dont_write_bytecode],
        'env': received_environment(),
        'cwd': os.getcwd(),
        'pid': os.getpid(),
        'pgid': os.getpgid(0),
        'stdin_is_null': same_file(0, os.devnull),
        'stdout_is_null': same_file(1, os.devnull),
        'stderr_is_null': same_file(2, os.devnull),
        'stdout_is_stderr': same_file(1, '/proc/self/fd/2') if os.path.exists('/proc/self/fd/2') else None,
        'descriptors': open_descriptors(),
    }


def write_json(path, value):
    tmp = path + '.tmp'
    with open(tmp, 'w') as f:
        json.dump(value, f)
    os.replace(tmp, path)


def append_json_line(path, value):
    with open(path, 'a') as f:
        f.write(json.dumps(value) + '\n')


def read_plan(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def argument(name):
    return sys.argv[sys.argv.index(name) + 1]
