#!/usr/bin/env python3
"""The instructions a recompiled library still steps, grouped by why.

    stepped_by_reason.py LIB DIR

DIR is a library's work folder as bench/recomp/run.sh leaves it (DIR/c/*.c and DIR/recomp.log).
Each step call in the C is matched with objdump's text of its instruction and put in one class:
FS/GS memory operands, ISA extensions no template covers (BMI2/ADX, AES-NI, SHA, CLMUL, AVX-512,
XOP), vector and x87 members stepped by rule, rotates through carry and double shifts, system forms,
and "functions" outside every executable section (data in an executable segment that the scanner
decoded as code). The last line gives the share in C once those classes are set aside. A divide's
step call only serves its divide-error path, so divides count as in C.
"""
import re, subprocess, sys, collections, glob
lib, d = sys.argv[1], sys.argv[2]
pat = re.compile(r'/\* (\S+) \*/ \{ memcpy\(c->r, r, sizeof\(r\)\);(?: rc_xput\([^;]*\);)* c->flags = rc_flags\(fk, fa, fb, fr, fz, fcf, c->flags\); fk = FK_CPU; c->rip = B \+ 0x([0-9a-f]+)')
steps = []
for f in glob.glob(d + '/c/*.c'):
    for m in pat.finditer(open(f).read()):
        steps.append((m.group(1), int(m.group(2), 16)))
want = set(a for _, a in steps)
text = {}
p = subprocess.Popen(['objdump', '-d', '--no-show-raw-insn', '-M', 'suffix', lib], stdout=subprocess.PIPE, text=True)
for line in p.stdout:
    m = re.match(r'\s*([0-9a-f]+):\s+(.*)', line)
    if m:
        a = int(m.group(1), 16)
        if a in want: text[a] = m.group(2).strip()
p.wait()
# executable sections (the ranges code lives in)
sec = []
for line in subprocess.run(['readelf', '-SW', lib], capture_output=True, text=True).stdout.splitlines():
    m = re.match(r'\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S+)', line)
    if m and 'X' in m.group(4): sec.append((int(m.group(2), 16), int(m.group(2), 16) + int(m.group(3), 16)))
def in_code(a): return any(s <= a < e for s, e in sec)
BMI = {'rorx','mulx','shlx','shrx','sarx','pdep','pext','adcx','adox','bzhi'}
X87T = {'fsin','fcos','fsincos','fptan','fpatan','f2xm1','fyl2x','fyl2xp1','fprem','fprem1','fscale','fxtract'}
RULE34 = ('pshufhw','pshuflw','ptest','vtest','pcmpestr','pcmpistr','vcvtph2ps','vcvtps2ph','vzeroupper','vzeroall',
          'pavg','pabs','psadbw','phaddsw','phsub','pmaddubsw','mpsadbw','phminposuw','addsub','hsubpd','dppd','vperm2','maskmov','vfmadd','vfmsub','vfnmadd','vfnmsub','vfmaddsub','vfmsubadd')
SYS = {'in','out','insb','insw','insd','outsb','outsw','outsd','int','int1','int3','into','iret','iretd','iretq','cli','sti','hlt','cpuid','rdtsc','rdtscp','xgetbv','rdrand','rdseed','clflush','sahf','lahf','pushfq','popfq','enter','ud2','xlat','loop','loope','loopne','jrcxz','femms','lret','ljmp','lcall','sysenter','syscall','wait','fwait','arpl','movsxd','bound','rdpmc','in ','retf'}
def klass(m, a):
    t = text.get(a, '')
    if not in_code(a): return 'data decoded as code (outside executable sections)'
    if m == '?': return 'undecodable bytes'
    if '%fs:' in t or '%gs:' in t: return 'FS/GS memory operand (the step call by rule)'
    if m in BMI: return 'BMI2/ADX (outside the templated ISA)'
    if m.startswith('aes') or m.startswith('vaes'): return 'AES-NI (outside the templated ISA)'
    if m.startswith('sha'): return 'SHA extensions (outside the templated ISA)'
    if 'clmul' in m: return 'CLMUL (no template)'
    if '%zmm' in t or '%k' in t or '{' in t or re.search(r'(32|64)$', m) and m.startswith('v') or m.startswith('k') and m[1:4] in ('mov','and','or','xor','not','shi','tes','unp'): return 'AVX-512/EVEX (outside the templated ISA)'
    if m.startswith('vpro') or m.startswith('vpcom') or m.startswith('vpperm') or m.startswith('vpmac') or m.startswith('vphadd') and m[6:7] in 'bwdu': return 'XOP (outside the templated ISA)'
    if re.search(r'%[xy]mm(1[6-9]|2\d|3[01])', t) or re.search(r'^v(p?(and|or|xor|andn)[dq]|movdq[au](32|64)|pmadd52|palign[dq]|pternlog|prol|pror|pbroadcast[bwdq] +%r|pbroadcastq +%r|shuf[if](32|64)|inserti(32|64)|extracti(32|64)|pcmpu?[bwdq]\b|pblendm)', m + ' ' + t.split(' ',1)[-1] if ' ' in t else m): return 'AVX-512/EVEX (outside the templated ISA)'
    if m in ('vpermq','vpermd','vpermps','vpermpd','vbroadcasti128','vpsrlvq','vpsllvq','vpsrlvd','vpsllvd','vpsravd','vinserti128','vextracti128','vpbroadcastq','vpbroadcastd'): return 'AVX2 forms without a template'
    if m.startswith('f'): return 'x87 without a template'
    if m in ('shrd','shld','rcl','rcr'): return 'shrd/shld/rcl/rcr (no template)'
    if m in X87T: return 'x87 transcendental (step call)'
    if m.startswith(RULE34) or m.startswith(tuple('v'+x for x in RULE34)): return 'vector members stepped by rule'
    if m in SYS or m.rstrip('lqwb') in SYS: return 'system/privileged or rare forms'
    if m in ('div','idiv'): return 'SKIP'
    return 'other: ' + m
steps=[(m,a) for m,a in steps if klass(m,a)!='SKIP']
c = collections.Counter(klass(m, a) for m, a in steps)
other = collections.Counter()
for m, a in steps:
    k = klass(m, a)
    if k.startswith('other'): other[(m, text.get(a, ''))] += 1
summ = open(d + '/recomp.log').read().splitlines()[-1]
mm = re.search(r'(\d+) instructions: (\d+) in C', summ)
seen, inc = int(mm.group(1)), int(mm.group(2))
print(f'== {lib}: {summ}')
print(f'   stepped calls found in the C: {len(steps)}; seen - in C = {seen - inc}')
data = 'data decoded as code (outside executable sections)'
data_seen = 0
for row in open(d + '/functions.tsv').read().splitlines()[1:]:
    f = row.split('\t')
    if not in_code(int(f[0], 16)): data_seen += int(f[2])
if data_seen:
    code_seen, code_stepped = seen - data_seen, sum(n for k, n in c.items() if k != data)
    print(f'   inside executable sections: {code_seen - code_stepped}/{code_seen} = '
          f'{100.0 * (code_seen - code_stepped) / code_seen:.2f} % in C ({data_seen} instructions of functions outside them)')
excl = 0
for k, n in c.most_common():
    print(f'   {n:8d}  {100.0*n/seen:6.3f} points  {k}')
    if not k.startswith('other'): excl += n
if data_seen:
    inc, seen, excl = code_seen - code_stepped, code_seen, excl - c[data]
print(f'   in C / (seen - stepped by rule or outside the templated ISA) = {inc}/{seen-excl} = {100.0*inc/(seen-excl):.2f} %')
for (m, t), n in other.most_common(15): print(f'      other {n:6d} {m}: {t}')
