# Stand-in for the signed catalogue script: records each call in S/catalog-calls.jsonl and answers
# from S/fixture-catalog.json, keyed by mode: {"stdout": text, "exit": n, "sleep": s, "flood": bytes}.
# Without an entry it prints {} and exits 0.
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_common as fx  # noqa: E402

mode = sys.argv[1]
support = fx.argument('--support')
fx.append_json_line(os.path.join(support, 'catalog-calls.jsonl'), fx.describe_process())
plan = fx.read_plan(os.path.join(support, 'fixture-catalog.json')).get(mode, {})
time.sleep(plan.get('sleep', 0))
if plan.get('flood'):
    chunk = b'x' * 65536
    for _ in range(plan['flood'] // len(chunk) + 1):
        sys.stdout.buffer.write(chunk)
    sys.stdout.flush()
sys.stdout.write(plan.get('stdout', '{}'))
sys.stdout.flush()
sys.exit(plan.get('exit', 0))
