# Stand-in for the community catalogue script: import F DEST CATALOGUE or export S F CATALOGUE.
# Records its call in S/received-community-catalog.json; S/fixture-community-catalog.json may give
# "output" (printed) and "exit". On success an import copies F into DEST and an export writes F.
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_common as fx  # noqa: E402

mode = sys.argv[1]
support = os.path.dirname(os.path.dirname(sys.argv[3])) if mode == 'import' else sys.argv[2]
fx.write_json(os.path.join(support, 'received-community-catalog.json'), fx.describe_process())
plan = fx.read_plan(os.path.join(support, 'fixture-community-catalog.json'))
sys.stdout.write(plan.get('output', ''))
sys.stdout.flush()
code = plan.get('exit', 0)
if code == 0 and mode == 'import':
    os.makedirs(sys.argv[3], exist_ok=True)
    shutil.copy(sys.argv[2], os.path.join(sys.argv[3], os.path.basename(sys.argv[2])))
elif code == 0 and mode == 'export':
    with open(sys.argv[3], 'w') as f:
        f.write('{"pipeline": 1}\n')
sys.exit(code)
