# Stand-in for the session script: echoes what it received, then follows S/fixture-session.json.
# The plan holds "runs", one entry per start; each entry may give:
#   lock: hold S/session.lock;  interrupt: "honour" (default) or "ignore";
#   log: lines to print;  phases: [{"status": {...} | "raw": "text", "sleep": s}];
#   game: {"profile": folder, "sleep": s}  (writes active-profile.txt and .native-test.pid);
#   graphics: object for runtime-graphics.json;  final_status: object;  sleep: s;  exit: n;
#   signal: n (the script kills itself with it instead of exiting).
import fcntl
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_common as fx  # noqa: E402

support = fx.argument('--support')
count_path = os.path.join(support, 'fixture-session-count')
try:
    run_index = int(open(count_path).read())
except (OSError, ValueError):
    run_index = 0
with open(count_path, 'w') as f:
    f.write(str(run_index + 1))

runs = fx.read_plan(os.path.join(support, 'fixture-session.json')).get('runs', [{}])
plan = runs[min(run_index, len(runs) - 1)]

if plan.get('interrupt') == 'ignore':
    signal.signal(signal.SIGINT, signal.SIG_IGN)

lock = None
if plan.get('lock'):
    lock = open(os.path.join(support, 'session.lock'), 'a+')
    fcntl.flock(lock, fcntl.LOCK_EX)
fx.append_json_line(os.path.join(support, 'received-session.jsonl'), fx.describe_process())

status_path = os.path.join(support, 'preparation-status.json')
try:
    print('fixture session started', flush=True)
    for line in plan.get('log', []):
        print(line, flush=True)
    for phase in plan.get('phases', []):
        if 'status' in phase:
            fx.write_json(status_path, phase['status'])
        elif 'raw' in phase:
            with open(status_path, 'w') as f:
                f.write(phase['raw'])
        time.sleep(phase.get('sleep', 0))
    game = plan.get('game')
    if game:
        profile = game['profile'] if os.path.isabs(game['profile']) else os.path.join(support, game['profile'])
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(support, 'active-profile.txt'), 'w') as f:
            f.write(game['profile'])
        with open(os.path.join(profile, '.native-test.pid'), 'w') as f:
            f.write(str(os.getpid()))
        time.sleep(game.get('sleep', 0))
    if 'graphics' in plan:
        fx.write_json(os.path.join(support, 'runtime-graphics.json'), plan['graphics'])
    if 'final_status' in plan:
        fx.write_json(status_path, plan['final_status'])
    time.sleep(plan.get('sleep', 0))
except KeyboardInterrupt:
    print('fixture session interrupted', flush=True)
    with open(os.path.join(support, 'fixture-session-interrupted'), 'w') as f:
        f.write('1')
    sys.exit(plan.get('interrupt_exit', 1))
with open(os.path.join(support, 'fixture-session-ended'), 'w') as f:
    f.write(str(run_index))
if plan.get('signal'):
    os.kill(os.getpid(), plan['signal'])
sys.exit(plan.get('exit', 0))
