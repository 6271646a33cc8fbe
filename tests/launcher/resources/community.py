# Stand-in for the approval script: echoes what it received; S/fixture-community.json may give
# "stdout" (text printed as is) and "exit". Without a plan it approves the digest it was given.
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_common as fx  # noqa: E402

support = fx.argument('--support')
digest = fx.argument('--accept-executable')
fx.write_json(os.path.join(support, 'received-community.json'), fx.describe_process())
plan = fx.read_plan(os.path.join(support, 'fixture-community.json'))
time.sleep(plan.get('sleep', 0))
if 'stdout' in plan:
    sys.stdout.write(plan['stdout'])
else:
    fx.write_json(os.path.join(support, 'accepted-executables.json'), {'accepted': [digest]})
    print(json.dumps({'accepted': True, 'executable_sha256': digest}))
sys.exit(plan.get('exit', 0))
