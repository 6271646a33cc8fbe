#!/usr/bin/env python3
"""Writes the assembly table of vector instruction cases that the differential test runs.

Each case is one instruction followed by ret, under a local symbol vc_<domain>__<name>. The domain
tells the test which input values to draw (see vec_inputs.cpp). Register use is fixed: the
destination is xmm1/ymm1, sources xmm2, xmm3 (ymm likewise), the variable-blend mask xmm0 (legacy)
or xmm4 (VEX), memory operands address [rsi] (32-byte aligned) or [rsi+5], general sources are
rax/ecx, maskmovdqu stores to [rdi]."""
import sys

cases = []


def add(dom, name, text):
    cases.append((dom, name, text))


def imm_suffix(imm):
    return "" if imm is None else f"_i{imm}"


def imm_text(imm):
    return "" if imm is None else f", {imm}"


def packed(m, dom, legacy=True, vex=True, y=True, imms=(None,), unaligned=False):
    """Two-source packed form: legacy m x1, x2/m128; VEX vm x1, x2, x3/m128 and the ymm form."""
    for imm in imms:
        s, t = imm_suffix(imm), imm_text(imm)
        if legacy:
            add(dom, f"{m}_xr{s}", f"{m} xmm1, xmm2{t}")
            add(dom, f"{m}_xm{s}", f"{m} xmm1, xmmword ptr [rsi]{t}")
        if vex:
            add(dom, f"v{m}_xr{s}", f"v{m} xmm1, xmm2, xmm3{t}")
            add(dom, f"v{m}_xm{s}", f"v{m} xmm1, xmm2, xmmword ptr [rsi{'+5' if unaligned else ''}]{t}")
            if y:
                add(dom, f"v{m}_yr{s}", f"v{m} ymm1, ymm2, ymm3{t}")
                add(dom, f"v{m}_ym{s}", f"v{m} ymm1, ymm2, ymmword ptr [rsi]{t}")


def scalar(m, dom, size, imms=(None,), vex=True):
    """Scalar form: legacy m x1, x2/mN; VEX vm x1, x2, x3/mN."""
    for imm in imms:
        s, t = imm_suffix(imm), imm_text(imm)
        add(dom, f"{m}_xr{s}", f"{m} xmm1, xmm2{t}")
        add(dom, f"{m}_xm{s}", f"{m} xmm1, {size} ptr [rsi+4]{t}")
        if vex:
            add(dom, f"v{m}_xr{s}", f"v{m} xmm1, xmm2, xmm3{t}")
            add(dom, f"v{m}_xm{s}", f"v{m} xmm1, xmm2, {size} ptr [rsi+4]{t}")


def unary(m, dom, legacy=True, vex=True, y=True, imms=(None,), xsize="xmmword", ysize="ymmword",
          ysrc="ymm2"):
    """One-source form: legacy m x1, x2/m; VEX vm x1, x2/m and vm y1, y2/m."""
    for imm in imms:
        s, t = imm_suffix(imm), imm_text(imm)
        if legacy:
            add(dom, f"{m}_xr{s}", f"{m} xmm1, xmm2{t}")
            add(dom, f"{m}_xm{s}", f"{m} xmm1, {xsize} ptr [rsi]{t}")
        if vex:
            add(dom, f"v{m}_xr{s}", f"v{m} xmm1, xmm2{t}")
            add(dom, f"v{m}_xm{s}", f"v{m} xmm1, {xsize} ptr [rsi]{t}")
            if y:
                add(dom, f"v{m}_yr{s}", f"v{m} ymm1, {ysrc}{t}")
                add(dom, f"v{m}_ym{s}", f"v{m} ymm1, {ysize} ptr [rsi]{t}")


ALL8 = tuple(range(256))
ALL4 = tuple(range(16))

# ---- integer lanes and compares ------------------------------------------------------------
for m in ("paddb paddw paddd paddq psubb psubw psubd psubq paddsb paddsw paddusb paddusw psubsb "
          "psubsw psubusb psubusw pavgb pavgw pmaxsb pmaxsw pmaxsd pmaxub pmaxuw pmaxud pminsb "
          "pminsw pminsd pminub pminuw pminud pmullw pmulld pmulhw pmulhuw pmuludq pmuldq pmaddwd "
          "psadbw phaddw phaddd pcmpeqb pcmpeqw pcmpeqd pcmpeqq pcmpgtb pcmpgtw pcmpgtd pcmpgtq "
          "packsswb packssdw packuswb packusdw punpcklbw punpcklwd punpckldq punpcklqdq punpckhbw "
          "punpckhwd punpckhdq punpckhqdq pshufb pand pandn por pxor").split():
    packed(m, "i")
for m in ("pabsb", "pabsw", "pabsd"):
    unary(m, "i")
for m in "pmulhrsw psignb psignw psignd phaddsw phsubw phsubd phsubsw pmaddubsw".split():
    packed(m, "i")
packed("mpsadbw", "i", imms=ALL8)  # the 256-bit form reads bits 5-3 for its upper half
unary("phminposuw", "i", y=False)

# ---- shifts ----------------------------------------------------------------------------------
for m in "psllw pslld psllq psrlw psrld psrlq psraw psrad".split():
    for n in (0, 1, 7, 15, 16, 31, 32, 40, 63, 64, 200):
        add("i", f"{m}_xi_i{n}", f"{m} xmm1, {n}")
        add("i", f"v{m}_xi_i{n}", f"v{m} xmm1, xmm2, {n}")
        add("i", f"v{m}_yi_i{n}", f"v{m} ymm1, ymm2, {n}")
    add("cnt", f"{m}_xr", f"{m} xmm1, xmm2")
    add("cnt", f"{m}_xm", f"{m} xmm1, xmmword ptr [rsi]")
    add("cnt", f"v{m}_xr", f"v{m} xmm1, xmm2, xmm3")
    add("cnt", f"v{m}_yr", f"v{m} ymm1, ymm2, xmm3")
    add("cnt", f"v{m}_ym", f"v{m} ymm1, ymm2, xmmword ptr [rsi]")
for m in ("pslldq", "psrldq"):
    for n in (0, 1, 3, 8, 15, 16, 17, 255):
        add("i", f"{m}_xi_i{n}", f"{m} xmm1, {n}")
        add("i", f"v{m}_xi_i{n}", f"v{m} xmm1, xmm2, {n}")
        add("i", f"v{m}_yi_i{n}", f"v{m} ymm1, ymm2, {n}")

# ---- shuffles, blends, widening ---------------------------------------------------------------
for m in ("pshufd", "pshufhw", "pshuflw"):
    unary(m, "i", imms=ALL8)
packed("shufps", "i", imms=ALL8)
packed("shufpd", "i", imms=ALL4)
packed("palignr", "i", imms=tuple(range(0, 34)) + (40, 255))
# The destination also a source: zlib's window slide runs pshuflw xmm0, xmm0, 0x1b and SHA-256's
# message schedule palignr with the destination as its high half.
for m, n in (("pshuflw", 0x1B), ("pshufhw", 0x1B), ("pshufd", 0x4E)):
    add("i", f"{m}_same_i{n}", f"{m} xmm1, xmm1, {n}")
    add("i", f"v{m}_same_i{n}", f"v{m} ymm1, ymm1, {n}")
for n in (4, 12, 20):
    add("i", f"palignr_same_i{n}", f"palignr xmm1, xmm1, {n}")
    add("i", f"vpalignr_same2_i{n}", f"vpalignr xmm1, xmm2, xmm1, {n}")
    add("i", f"vpalignr_samey_i{n}", f"vpalignr ymm1, ymm1, ymm1, {n}")
for m in ("unpcklps", "unpcklpd", "unpckhps", "unpckhpd"):
    packed(m, "ps")
unary("permilps", "i", legacy=False, imms=ALL8)
unary("permilpd", "i", legacy=False, imms=ALL4)
packed("permilps", "perm", legacy=False)
packed("permilpd", "perm", legacy=False)
packed("blendps", "ps", imms=ALL8)
packed("blendpd", "pd", imms=ALL4)
packed("pblendw", "i", imms=ALL8)
packed("pblendd", "i", legacy=False, imms=ALL8)
for m in ("blendvps", "blendvpd", "pblendvb"):
    add("i", f"{m}_xr", f"{m} xmm1, xmm2, xmm0")
    add("i", f"{m}_xm", f"{m} xmm1, xmmword ptr [rsi], xmm0")
    add("i", f"v{m}_xr", f"v{m} xmm1, xmm2, xmm3, xmm4")
    add("i", f"v{m}_xm", f"v{m} xmm1, xmm2, xmmword ptr [rsi], xmm4")
    add("i", f"v{m}_yr", f"v{m} ymm1, ymm2, ymm3, ymm4")
    add("i", f"v{m}_ym", f"v{m} ymm1, ymm2, ymmword ptr [rsi], ymm4")
for m, xs, ys in (("pmovsxbw", "qword", "xmmword"), ("pmovsxbd", "dword", "qword"),
                  ("pmovsxwd", "qword", "xmmword"), ("pmovsxdq", "qword", "xmmword"),
                  ("pmovzxbw", "qword", "xmmword"), ("pmovzxbd", "dword", "qword"),
                  ("pmovzxwd", "qword", "xmmword"), ("pmovzxdq", "qword", "xmmword"),
                  ("pmovsxbq", "word", "dword"), ("pmovsxwq", "dword", "qword"),
                  ("pmovzxbq", "word", "dword"), ("pmovzxwq", "dword", "qword")):
    unary(m, "i", xsize=xs, ysize=ys, ysrc="xmm2")

# ---- moves -----------------------------------------------------------------------------------
for m in ("movaps", "movapd", "movdqa", "movups", "movupd", "movdqu"):
    al = "" if m.endswith("a") or m.startswith("mova") else "+5"
    add("i", f"{m}_xr", f"{m} xmm1, xmm2")
    add("i", f"{m}_xm", f"{m} xmm1, xmmword ptr [rsi{al}]")
    add("i", f"{m}_mx", f"{m} xmmword ptr [rsi{al}], xmm2")
    add("i", f"v{m}_xr", f"v{m} xmm1, xmm2")
    add("i", f"v{m}_xm", f"v{m} xmm1, xmmword ptr [rsi{al}]")
    add("i", f"v{m}_mx", f"v{m} xmmword ptr [rsi{al}], xmm2")
    add("i", f"v{m}_yr", f"v{m} ymm1, ymm2")
    add("i", f"v{m}_ym", f"v{m} ymm1, ymmword ptr [rsi{al}]")
    add("i", f"v{m}_my", f"v{m} ymmword ptr [rsi{al}], ymm2")
for m in ("lddqu", "movntdqa"):
    add("i", f"{m}_xm", f"{m} xmm1, xmmword ptr [rsi]")
    add("i", f"v{m}_xm", f"v{m} xmm1, xmmword ptr [rsi]")
    add("i", f"v{m}_ym", f"v{m} ymm1, ymmword ptr [rsi]")
for m in ("movntps", "movntpd", "movntdq"):
    add("i", f"{m}_mx", f"{m} xmmword ptr [rsi], xmm2")
    add("i", f"v{m}_mx", f"v{m} xmmword ptr [rsi], xmm2")
    add("i", f"v{m}_my", f"v{m} ymmword ptr [rsi], ymm2")
for m, size in (("movss", "dword"), ("movsd", "qword")):
    add("i", f"{m}_xr", f"{m} xmm1, xmm2")
    add("i", f"{m}_xm", f"{m} xmm1, {size} ptr [rsi+4]")
    add("i", f"{m}_mx", f"{m} {size} ptr [rsi+4], xmm2")
    add("i", f"v{m}_xr", f"v{m} xmm1, xmm2, xmm3")
    add("i", f"v{m}_xm", f"v{m} xmm1, {size} ptr [rsi+4]")
    add("i", f"v{m}_mx", f"v{m} {size} ptr [rsi+4], xmm2")
for v in ("", "v"):
    add("i", f"{v}movd_xg", f"{v}movd xmm1, ecx")
    add("i", f"{v}movd_xm", f"{v}movd xmm1, dword ptr [rsi+4]")
    add("i", f"{v}movd_gx", f"{v}movd ecx, xmm2")
    add("i", f"{v}movd_mx", f"{v}movd dword ptr [rsi+4], xmm2")
    add("i", f"{v}movq_xg", f"{v}movq xmm1, rcx")
    add("i", f"{v}movq_xm", f"{v}movq xmm1, qword ptr [rsi+4]")
    add("i", f"{v}movq_gx", f"{v}movq rcx, xmm2")
    add("i", f"{v}movq_mx", f"{v}movq qword ptr [rsi+4], xmm2")
    add("i", f"{v}movq_xx", f"{v}movq xmm1, xmm2")
for m in ("movlps", "movlpd", "movhps", "movhpd"):
    add("i", f"{m}_xm", f"{m} xmm1, qword ptr [rsi+8]")
    add("i", f"{m}_mx", f"{m} qword ptr [rsi+8], xmm2")
    add("i", f"v{m}_xm", f"v{m} xmm1, xmm2, qword ptr [rsi+8]")
    add("i", f"v{m}_mx", f"v{m} qword ptr [rsi+8], xmm2")
for m in ("movhlps", "movlhps"):
    add("i", f"{m}_xr", f"{m} xmm1, xmm2")
    add("i", f"v{m}_xr", f"v{m} xmm1, xmm2, xmm3")
unary("movddup", "i", xsize="qword")
unary("movshdup", "i")
unary("movsldup", "i")
for m in ("movmskps", "movmskpd", "pmovmskb"):
    add("ps", f"{m}_gx", f"{m} ecx, xmm2")
    add("ps", f"v{m}_gx", f"v{m} ecx, xmm2")
    add("ps", f"v{m}_gy", f"v{m} ecx, ymm2")
for m, reg, size, lanes in (("pextrb", "ecx", "byte", 16), ("pextrw", "ecx", "word", 8),
                            ("pextrd", "ecx", "dword", 4), ("pextrq", "rcx", "qword", 2),
                            ("extractps", "ecx", "dword", 4)):
    for v in ("", "v"):
        for n in list(range(lanes)) + [lanes, 255]:
            add("i", f"{v}{m}_gx_i{n}", f"{v}{m} {reg}, xmm2, {n}")
            add("i", f"{v}{m}_mx_i{n}", f"{v}{m} {size} ptr [rsi+4], xmm2, {n}")
for m, reg, size, lanes in (("pinsrb", "ecx", "byte", 16), ("pinsrw", "ecx", "word", 8),
                            ("pinsrd", "ecx", "dword", 4), ("pinsrq", "rcx", "qword", 2)):
    for n in list(range(lanes)) + [lanes, 255]:
        add("i", f"{m}_xg_i{n}", f"{m} xmm1, {reg}, {n}")
        add("i", f"{m}_xm_i{n}", f"{m} xmm1, {size} ptr [rsi+4], {n}")
        add("i", f"v{m}_xg_i{n}", f"v{m} xmm1, xmm2, {reg}, {n}")
        add("i", f"v{m}_xm_i{n}", f"v{m} xmm1, xmm2, {size} ptr [rsi+4], {n}")
add("i", "pextrw_gx_legacy_i3", "pextrw ecx, xmm2, 3")  # the 0F C5 encoding
for n in ALL8:
    add("i", f"insertps_xr_i{n}", f"insertps xmm1, xmm2, {n}")
    add("i", f"vinsertps_xr_i{n}", f"vinsertps xmm1, xmm2, xmm3, {n}")
for n in (0x00, 0x10, 0x20, 0x30, 0x35, 0xC0, 0xFF):
    add("i", f"insertps_xm_i{n}", f"insertps xmm1, dword ptr [rsi+4], {n}")
    add("i", f"vinsertps_xm_i{n}", f"vinsertps xmm1, xmm2, dword ptr [rsi+4], {n}")
add("mx", "ldmxcsr_m", "ldmxcsr dword ptr [rsi+4]")
add("mx", "vldmxcsr_m", "vldmxcsr dword ptr [rsi+4]")
add("mx", "stmxcsr_m", "stmxcsr dword ptr [rsi+4]")
add("mx", "vstmxcsr_m", "vstmxcsr dword ptr [rsi+4]")
add("i", "vzeroupper", "vzeroupper")
add("i", "vzeroall", "vzeroall")
add("i", "emms", "emms")

# ---- AVX lanes and masked moves ---------------------------------------------------------------
add("i", "vbroadcastss_xm", "vbroadcastss xmm1, dword ptr [rsi+4]")
add("i", "vbroadcastss_ym", "vbroadcastss ymm1, dword ptr [rsi+4]")
add("i", "vbroadcastss_xr", "vbroadcastss xmm1, xmm2")
add("i", "vbroadcastss_yr", "vbroadcastss ymm1, xmm2")
add("i", "vbroadcastsd_ym", "vbroadcastsd ymm1, qword ptr [rsi+8]")
add("i", "vbroadcastsd_yr", "vbroadcastsd ymm1, xmm2")
add("i", "vbroadcastf128_ym", "vbroadcastf128 ymm1, xmmword ptr [rsi]")
for m, size in (("vpbroadcastb", "byte"), ("vpbroadcastw", "word"), ("vpbroadcastd", "dword"),
                ("vpbroadcastq", "qword")):
    add("i", f"{m}_xr", f"{m} xmm1, xmm2")
    add("i", f"{m}_yr", f"{m} ymm1, xmm2")
    add("i", f"{m}_xm", f"{m} xmm1, {size} ptr [rsi+8]")
    add("i", f"{m}_ym", f"{m} ymm1, {size} ptr [rsi+8]")
for m in ("vinsertf128", "vinserti128"):
    for n in (0, 1, 2, 3):
        add("i", f"{m}_yr_i{n}", f"{m} ymm1, ymm2, xmm3, {n}")
        add("i", f"{m}_ym_i{n}", f"{m} ymm1, ymm2, xmmword ptr [rsi], {n}")
for m in ("vextractf128", "vextracti128"):
    for n in (0, 1, 2, 3):
        add("i", f"{m}_xy_i{n}", f"{m} xmm1, ymm2, {n}")
        add("i", f"{m}_my_i{n}", f"{m} xmmword ptr [rsi], ymm2, {n}")
for m in ("vperm2f128", "vperm2i128"):
    for n in ALL8:
        add("i", f"{m}_yr_i{n}", f"{m} ymm1, ymm2, ymm3, {n}")
    add("i", f"{m}_ym_i{0x31}", f"{m} ymm1, ymm2, ymmword ptr [rsi], 0x31")
add("i", "maskmovdqu_xr", "maskmovdqu xmm1, xmm2")
add("i", "vmaskmovdqu_xr", "vmaskmovdqu xmm1, xmm2")
for m in ("vmaskmovps", "vmaskmovpd"):
    add("i", f"{m}_xm", f"{m} xmm1, xmm2, xmmword ptr [rsi]")
    add("i", f"{m}_ym", f"{m} ymm1, ymm2, ymmword ptr [rsi]")
    add("i", f"{m}_mx", f"{m} xmmword ptr [rsi], xmm2, xmm3")
    add("i", f"{m}_my", f"{m} ymmword ptr [rsi], ymm2, ymm3")

# ---- floating point ---------------------------------------------------------------------------
for op in ("add", "sub", "mul", "div", "min", "max"):
    packed(f"{op}ps", "ps", unaligned=True)
    packed(f"{op}pd", "pd")
    scalar(f"{op}ss", "ps", "dword")
    scalar(f"{op}sd", "pd", "qword")
for m in ("andps", "andnps", "orps", "xorps"):
    packed(m, "ps")
for m in ("andpd", "andnpd", "orpd", "xorpd"):
    packed(m, "pd")
packed("haddps", "ps")
packed("hsubps", "ps")
packed("haddpd", "pd")
packed("addsubps", "ps")
packed("hsubpd", "pd")
packed("addsubpd", "pd")
packed("dpps", "ps", imms=ALL8)
packed("dppd", "pd", y=False, imms=ALL8)
unary("sqrtps", "ps")
unary("sqrtpd", "pd")
scalar("sqrtss", "ps", "dword")
scalar("sqrtsd", "pd", "qword")
unary("rcpps", "ps")
unary("rsqrtps", "ps")
scalar("rcpss", "ps", "dword")
scalar("rsqrtss", "ps", "dword")
unary("roundps", "psr", imms=tuple(range(16)))
unary("roundpd", "pdr", imms=tuple(range(16)))
scalar("roundss", "psr", "dword", imms=tuple(range(16)))
scalar("roundsd", "pdr", "qword", imms=tuple(range(16)))
for order in ("132", "213", "231"):
    add("ps", f"vfmadd{order}ps_xr", f"vfmadd{order}ps xmm1, xmm2, xmm3")
    add("ps", f"vfmadd{order}ps_xm", f"vfmadd{order}ps xmm1, xmm2, xmmword ptr [rsi]")
    add("ps", f"vfmadd{order}ps_yr", f"vfmadd{order}ps ymm1, ymm2, ymm3")
    add("ps", f"vfmadd{order}ps_ym", f"vfmadd{order}ps ymm1, ymm2, ymmword ptr [rsi]")
    add("ps", f"vfmadd{order}ss_xr", f"vfmadd{order}ss xmm1, xmm2, xmm3")
    add("ps", f"vfmadd{order}ss_xm", f"vfmadd{order}ss xmm1, xmm2, dword ptr [rsi+4]")
packed("cmpps", "ps", legacy=False, imms=tuple(range(32)))
packed("cmppd", "pd", legacy=False, imms=tuple(range(32)))
scalar("cmpss", "ps", "dword", vex=False, imms=tuple(range(8)) + (9, 0x1F))
scalar("cmpsd", "pd", "qword", vex=False, imms=tuple(range(8)) + (9, 0x1F))
packed("cmpps", "ps", vex=False, imms=tuple(range(8)) + (9, 0x1F))
packed("cmppd", "pd", vex=False, imms=tuple(range(8)) + (9, 0x1F))
for n in range(32):
    add("ps", f"vcmpss_xr_i{n}", f"vcmpss xmm1, xmm2, xmm3, {n}")
    add("pd", f"vcmpsd_xr_i{n}", f"vcmpsd xmm1, xmm2, xmm3, {n}")
add("ps", "vcmpss_xm_i1", "vcmpss xmm1, xmm2, dword ptr [rsi+4], 1")
add("pd", "vcmpsd_xm_i1", "vcmpsd xmm1, xmm2, qword ptr [rsi+8], 1")
for m, dom, size in (("comiss", "ps", "dword"), ("ucomiss", "ps", "dword"),
                     ("comisd", "pd", "qword"), ("ucomisd", "pd", "qword")):
    for v in ("", "v"):
        add(dom, f"{v}{m}_xr", f"{v}{m} xmm1, xmm2")
        add(dom, f"{v}{m}_xm", f"{v}{m} xmm1, {size} ptr [rsi+8]")
for v in ("", "v"):
    add("test", f"{v}ptest_xr", f"{v}ptest xmm1, xmm2")
    add("test", f"{v}ptest_xm", f"{v}ptest xmm1, xmmword ptr [rsi]")
add("test", "vptest_yr", "vptest ymm1, ymm2")
add("test", "vptest_ym", "vptest ymm1, ymmword ptr [rsi]")
add("test", "vtestps_xm", "vtestps xmm1, xmmword ptr [rsi]")
add("test", "vtestps_xr", "vtestps xmm1, xmm2")
add("test", "vtestps_yr", "vtestps ymm1, ymm2")
add("test", "vtestps_ym", "vtestps ymm1, ymmword ptr [rsi]")
add("test", "vtestpd_xr", "vtestpd xmm1, xmm2")
add("test", "vtestpd_xm", "vtestpd xmm1, xmmword ptr [rsi]")
add("test", "vtestpd_yr", "vtestpd ymm1, ymm2")
add("test", "vtestpd_ym", "vtestpd ymm1, ymmword ptr [rsi]")

# ---- conversions ------------------------------------------------------------------------------
unary("cvtdq2ps", "i")
unary("cvtps2dq", "psr")
unary("cvttps2dq", "psr")
unary("cvtdq2pd", "i", xsize="qword", ysize="xmmword", ysrc="xmm2")
unary("cvtps2pd", "ps", xsize="qword", ysize="xmmword", ysrc="xmm2")
for m, dom in (("cvtpd2dq", "pdr"), ("cvttpd2dq", "pdr"), ("cvtpd2ps", "pd")):
    add(dom, f"{m}_xr", f"{m} xmm1, xmm2")
    add(dom, f"{m}_xm", f"{m} xmm1, xmmword ptr [rsi]")
    add(dom, f"v{m}_xr", f"v{m} xmm1, xmm2")
    add(dom, f"v{m}_xm", f"v{m} xmm1, xmmword ptr [rsi]")
    add(dom, f"v{m}_xy", f"v{m} xmm1, ymm2")
    add(dom, f"v{m}_xmy", f"v{m} xmm1, ymmword ptr [rsi]")
for m in ("cvtsi2ss", "cvtsi2sd"):
    add("int", f"{m}_xg32", f"{m} xmm1, ecx")
    add("int", f"{m}_xg64", f"{m} xmm1, rcx")
    add("int", f"{m}_xm32", f"{m} xmm1, dword ptr [rsi+4]")
    add("int", f"{m}_xm64", f"{m} xmm1, qword ptr [rsi+8]")
    add("int", f"v{m}_xg32", f"v{m} xmm1, xmm2, ecx")
    add("int", f"v{m}_xg64", f"v{m} xmm1, xmm2, rcx")
    add("int", f"v{m}_xm32", f"v{m} xmm1, xmm2, dword ptr [rsi+4]")
    add("int", f"v{m}_xm64", f"v{m} xmm1, xmm2, qword ptr [rsi+8]")
scalar("cvtss2sd", "ps", "dword")
scalar("cvtsd2ss", "pd", "qword")
for m, dom, size in (("cvtss2si", "psr", "dword"), ("cvttss2si", "psr", "dword"),
                     ("cvtsd2si", "pdr", "qword"), ("cvttsd2si", "pdr", "qword")):
    for v in ("", "v"):
        add(dom, f"{v}{m}_g32x", f"{v}{m} ecx, xmm2")
        add(dom, f"{v}{m}_g64x", f"{v}{m} rcx, xmm2")
        add(dom, f"{v}{m}_g32m", f"{v}{m} ecx, {size} ptr [rsi+8]")
        add(dom, f"{v}{m}_g64m", f"{v}{m} rcx, {size} ptr [rsi+8]")
add("h", "vcvtph2ps_xr", "vcvtph2ps xmm1, xmm2")
add("h", "vcvtph2ps_yr", "vcvtph2ps ymm1, xmm2")
add("h", "vcvtph2ps_xm", "vcvtph2ps xmm1, qword ptr [rsi+8]")
add("h", "vcvtph2ps_ym", "vcvtph2ps ymm1, xmmword ptr [rsi]")
for n in (0, 1, 2, 3, 4, 8):
    add("psr", f"vcvtps2ph_xx_i{n}", f"vcvtps2ph xmm1, xmm2, {n}")
    add("psr", f"vcvtps2ph_xy_i{n}", f"vcvtps2ph xmm1, ymm2, {n}")
    add("psr", f"vcvtps2ph_mx_i{n}", f"vcvtps2ph qword ptr [rsi+8], xmm2, {n}")
    add("psr", f"vcvtps2ph_my_i{n}", f"vcvtps2ph xmmword ptr [rsi], ymm2, {n}")

# ---- carry-less multiply -----------------------------------------------------------------------
for n in (0x00, 0x01, 0x10, 0x11, 0xEE, 0xFF):
    add("i", f"pclmulqdq_xr_i{n}", f"pclmulqdq xmm1, xmm2, {n}")
    add("i", f"pclmulqdq_xm_i{n}", f"pclmulqdq xmm1, xmmword ptr [rsi], {n}")
    add("i", f"vpclmulqdq_xr_i{n}", f"vpclmulqdq xmm1, xmm2, xmm3, {n}")
    add("i", f"vpclmulqdq_xm_i{n}", f"vpclmulqdq xmm1, xmm2, xmmword ptr [rsi], {n}")

for n in (0x00, 0x11):
    add("vcl", f"vpclmulqdq_yr_i{n}", f"vpclmulqdq ymm1, ymm2, ymm3, {n}")
    add("vcl", f"vpclmulqdq_ym_i{n}", f"vpclmulqdq ymm1, ymm2, ymmword ptr [rsi], {n}")

# ---- SSE4a: bit fields (length 0 means 64; index + length stays within the quadword, beyond
# which the result is undefined) and scalar non-temporal stores --------------------------------
for length, index in ((0, 0), (1, 0), (1, 63), (8, 8), (16, 48), (32, 32), (5, 59), (63, 1), (20, 3)):
    add("s4a", f"extrq_xi_i{length}_{index}", f"extrq xmm1, {length}, {index}")
    add("s4a", f"insertq_xxi_i{length}_{index}", f"insertq xmm1, xmm2, {length}, {index}")
add("s4a", "extrq_xr", "extrq xmm1, xmm2")
add("s4a", "insertq_xr", "insertq xmm1, xmm2")
add("s4a", "movntss_mx", "movntss dword ptr [rsi+4], xmm2")
add("s4a", "movntsd_mx", "movntsd qword ptr [rsi+8], xmm2")

# ---- SSE4.2: crc32 of every source size, and the string compares with every control byte (bit 7
# is ignored); the str domain draws short alphabets, zero terminators and small lengths ----------
for src, size in (("cl", "byte"), ("cx", "word"), ("ecx", "dword")):
    add("i", f"crc32_r32{src}", f"crc32 eax, {src}")
    add("i", f"crc32_r32m{size}", f"crc32 eax, {size} ptr [rsi+3]")
add("i", "crc32_r64cl", "crc32 rax, cl")
add("i", "crc32_r64rcx", "crc32 rax, rcx")
add("i", "crc32_r64mqword", "crc32 rax, qword ptr [rsi+3]")
add("i", "crc32_hi", "crc32 r9d, r14d")
for m in ("pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm"):
    for n in range(128):
        add("str", f"{m}_xr_i{n}", f"{m} xmm1, xmm2, {n}")
        add("str", f"v{m}_xr_i{n}", f"v{m} xmm1, xmm2, {n}")
    for n in (0x0C, 0x44, 0x1A, 0x7F):
        add("str", f"{m}_xm_i{n}", f"{m} xmm1, xmmword ptr [rsi+5], {n}")
        add("str", f"v{m}_xm_i{n}", f"v{m} xmm1, xmmword ptr [rsi+5], {n}")
for m in ("pcmpestri", "pcmpestrm"):  # REX.W: the lengths come from rax and rdx
    add("str", f"{m}_w_xr_i{0x0C}", f".byte 0x66, 0x48, 0x0f, 0x3a, {0x61 if m.endswith('i') else 0x60}, 0xca, 0x0c")
add("i", "movnti_m32", "movnti dword ptr [rsi+4], ecx")
add("i", "movnti_m64", "movnti qword ptr [rsi+8], rcx")

# ---- other register numbers (REX and VEX extension bits) ---------------------------------------
add("ps", "addps_hi", "addps xmm9, xmm14")
add("ps", "vaddps_hi", "vaddps ymm13, ymm8, ymm15")
add("i", "vpshufb_hi", "vpshufb ymm10, ymm11, ymm12")
add("i", "movdqa_hi", "movdqa xmm15, xmm0")
add("i", "vpblendvb_hi", "vpblendvb xmm8, xmm9, xmm10, xmm11")
add("i", "movq_hi", "movq r9, xmm13")
add("ps", "vfmadd231ps_hi", "vfmadd231ps ymm14, ymm15, ymm9")
add("i", "pmulhrsw_hi", "pmulhrsw xmm10, xmm14")
add("i", "vpmaddubsw_hi", "vpmaddubsw ymm9, ymm13, ymm15")
add("i", "vphminposuw_hi", "vphminposuw xmm11, xmm8")
add("str", "vpcmpistri_hi_i12", "vpcmpistri xmm9, xmm12, 12")
add("str", "pcmpestrm_hi_i68", "pcmpestrm xmm13, xmm8, 68")


def main():
    out = sys.stdout if len(sys.argv) < 2 else open(sys.argv[1], "w")
    out.write(".intel_syntax noprefix\n.text\n")
    seen = set()
    for dom, name, text in cases:
        sym = f"vc_{dom}__{name}"
        assert sym not in seen, sym
        seen.add(sym)
        out.write(f".globl {sym}\n.type {sym},@function\n{sym}:\n  {text}\n  ret\n.size {sym},.-{sym}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
