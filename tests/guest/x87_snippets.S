// x87 snippets, each one or two instructions followed by ret. The differential tests run the
// same bytes on the real CPU and through the x87 interpreter; memory operands address [rdi].
.intel_syntax noprefix
.text
  .globl fld_st3
  .type fld_st3, @function
fld_st3:
  fld st(3)
  ret
  .size fld_st3, .-fld_st3
  .globl fld_m64
  .type fld_m64, @function
fld_m64:
  fld qword ptr [rdi]
  ret
  .size fld_m64, .-fld_m64
  .globl fld_m32
  .type fld_m32, @function
fld_m32:
  fld dword ptr [rdi]
  ret
  .size fld_m32, .-fld_m32
  .globl fld_m80
  .type fld_m80, @function
fld_m80:
  fld tbyte ptr [rdi]
  ret
  .size fld_m80, .-fld_m80
  .globl fild_m16
  .type fild_m16, @function
fild_m16:
  fild word ptr [rdi]
  ret
  .size fild_m16, .-fild_m16
  .globl fild_m32
  .type fild_m32, @function
fild_m32:
  fild dword ptr [rdi]
  ret
  .size fild_m32, .-fild_m32
  .globl fild_m64
  .type fild_m64, @function
fild_m64:
  fild qword ptr [rdi]
  ret
  .size fild_m64, .-fild_m64
  .globl fld1
  .type fld1, @function
fld1:
  fld1
  ret
  .size fld1, .-fld1
  .globl fldz
  .type fldz, @function
fldz:
  fldz
  ret
  .size fldz, .-fldz
  .globl fldpi
  .type fldpi, @function
fldpi:
  fldpi
  ret
  .size fldpi, .-fldpi
  .globl fldl2e
  .type fldl2e, @function
fldl2e:
  fldl2e
  ret
  .size fldl2e, .-fldl2e
  .globl fldl2t
  .type fldl2t, @function
fldl2t:
  fldl2t
  ret
  .size fldl2t, .-fldl2t
  .globl fldlg2
  .type fldlg2, @function
fldlg2:
  fldlg2
  ret
  .size fldlg2, .-fldlg2
  .globl fldln2
  .type fldln2, @function
fldln2:
  fldln2
  ret
  .size fldln2, .-fldln2
  .globl fst_st2
  .type fst_st2, @function
fst_st2:
  fst st(2)
  ret
  .size fst_st2, .-fst_st2
  .globl fstp_st2
  .type fstp_st2, @function
fstp_st2:
  fstp st(2)
  ret
  .size fstp_st2, .-fstp_st2
  .globl fst_m64
  .type fst_m64, @function
fst_m64:
  fst qword ptr [rdi]
  ret
  .size fst_m64, .-fst_m64
  .globl fstp_m64
  .type fstp_m64, @function
fstp_m64:
  fstp qword ptr [rdi]
  ret
  .size fstp_m64, .-fstp_m64
  .globl fst_m32
  .type fst_m32, @function
fst_m32:
  fst dword ptr [rdi]
  ret
  .size fst_m32, .-fst_m32
  .globl fstp_m32
  .type fstp_m32, @function
fstp_m32:
  fstp dword ptr [rdi]
  ret
  .size fstp_m32, .-fstp_m32
  .globl fstp_m80
  .type fstp_m80, @function
fstp_m80:
  fstp tbyte ptr [rdi]
  ret
  .size fstp_m80, .-fstp_m80
  .globl fist_m16
  .type fist_m16, @function
fist_m16:
  fist word ptr [rdi]
  ret
  .size fist_m16, .-fist_m16
  .globl fist_m32
  .type fist_m32, @function
fist_m32:
  fist dword ptr [rdi]
  ret
  .size fist_m32, .-fist_m32
  .globl fistp_m16
  .type fistp_m16, @function
fistp_m16:
  fistp word ptr [rdi]
  ret
  .size fistp_m16, .-fistp_m16
  .globl fistp_m32
  .type fistp_m32, @function
fistp_m32:
  fistp dword ptr [rdi]
  ret
  .size fistp_m32, .-fistp_m32
  .globl fistp_m64
  .type fistp_m64, @function
fistp_m64:
  fistp qword ptr [rdi]
  ret
  .size fistp_m64, .-fistp_m64
  .globl fisttp_m16
  .type fisttp_m16, @function
fisttp_m16:
  fisttp word ptr [rdi]
  ret
  .size fisttp_m16, .-fisttp_m16
  .globl fisttp_m32
  .type fisttp_m32, @function
fisttp_m32:
  fisttp dword ptr [rdi]
  ret
  .size fisttp_m32, .-fisttp_m32
  .globl fisttp_m64
  .type fisttp_m64, @function
fisttp_m64:
  fisttp qword ptr [rdi]
  ret
  .size fisttp_m64, .-fisttp_m64
  .globl fadd_st0_st2
  .type fadd_st0_st2, @function
fadd_st0_st2:
  fadd st, st(2)
  ret
  .size fadd_st0_st2, .-fadd_st0_st2
  .globl fadd_st2_st0
  .type fadd_st2_st0, @function
fadd_st2_st0:
  fadd st(2), st
  ret
  .size fadd_st2_st0, .-fadd_st2_st0
  .globl faddp_st2_st0
  .type faddp_st2_st0, @function
faddp_st2_st0:
  faddp st(2), st
  ret
  .size faddp_st2_st0, .-faddp_st2_st0
  .globl faddp
  .type faddp, @function
faddp:
  faddp
  ret
  .size faddp, .-faddp
  .globl fadd_m64
  .type fadd_m64, @function
fadd_m64:
  fadd qword ptr [rdi]
  ret
  .size fadd_m64, .-fadd_m64
  .globl fadd_m32
  .type fadd_m32, @function
fadd_m32:
  fadd dword ptr [rdi]
  ret
  .size fadd_m32, .-fadd_m32
  .globl fiadd_m16
  .type fiadd_m16, @function
fiadd_m16:
  fiadd word ptr [rdi]
  ret
  .size fiadd_m16, .-fiadd_m16
  .globl fiadd_m32
  .type fiadd_m32, @function
fiadd_m32:
  fiadd dword ptr [rdi]
  ret
  .size fiadd_m32, .-fiadd_m32
  .globl fsub_st0_st2
  .type fsub_st0_st2, @function
fsub_st0_st2:
  fsub st, st(2)
  ret
  .size fsub_st0_st2, .-fsub_st0_st2
  .globl fsub_st2_st0
  .type fsub_st2_st0, @function
fsub_st2_st0:
  fsub st(2), st
  ret
  .size fsub_st2_st0, .-fsub_st2_st0
  .globl fsubp_st2_st0
  .type fsubp_st2_st0, @function
fsubp_st2_st0:
  fsubp st(2), st
  ret
  .size fsubp_st2_st0, .-fsubp_st2_st0
  .globl fsubp
  .type fsubp, @function
fsubp:
  fsubp
  ret
  .size fsubp, .-fsubp
  .globl fsub_m64
  .type fsub_m64, @function
fsub_m64:
  fsub qword ptr [rdi]
  ret
  .size fsub_m64, .-fsub_m64
  .globl fsub_m32
  .type fsub_m32, @function
fsub_m32:
  fsub dword ptr [rdi]
  ret
  .size fsub_m32, .-fsub_m32
  .globl fisub_m16
  .type fisub_m16, @function
fisub_m16:
  fisub word ptr [rdi]
  ret
  .size fisub_m16, .-fisub_m16
  .globl fisub_m32
  .type fisub_m32, @function
fisub_m32:
  fisub dword ptr [rdi]
  ret
  .size fisub_m32, .-fisub_m32
  .globl fsubr_st0_st2
  .type fsubr_st0_st2, @function
fsubr_st0_st2:
  fsubr st, st(2)
  ret
  .size fsubr_st0_st2, .-fsubr_st0_st2
  .globl fsubr_st2_st0
  .type fsubr_st2_st0, @function
fsubr_st2_st0:
  fsubr st(2), st
  ret
  .size fsubr_st2_st0, .-fsubr_st2_st0
  .globl fsubrp_st2_st0
  .type fsubrp_st2_st0, @function
fsubrp_st2_st0:
  fsubrp st(2), st
  ret
  .size fsubrp_st2_st0, .-fsubrp_st2_st0
  .globl fsubrp
  .type fsubrp, @function
fsubrp:
  fsubrp
  ret
  .size fsubrp, .-fsubrp
  .globl fsubr_m64
  .type fsubr_m64, @function
fsubr_m64:
  fsubr qword ptr [rdi]
  ret
  .size fsubr_m64, .-fsubr_m64
  .globl fsubr_m32
  .type fsubr_m32, @function
fsubr_m32:
  fsubr dword ptr [rdi]
  ret
  .size fsubr_m32, .-fsubr_m32
  .globl fisubr_m16
  .type fisubr_m16, @function
fisubr_m16:
  fisubr word ptr [rdi]
  ret
  .size fisubr_m16, .-fisubr_m16
  .globl fisubr_m32
  .type fisubr_m32, @function
fisubr_m32:
  fisubr dword ptr [rdi]
  ret
  .size fisubr_m32, .-fisubr_m32
  .globl fmul_st0_st2
  .type fmul_st0_st2, @function
fmul_st0_st2:
  fmul st, st(2)
  ret
  .size fmul_st0_st2, .-fmul_st0_st2
  .globl fmul_st2_st0
  .type fmul_st2_st0, @function
fmul_st2_st0:
  fmul st(2), st
  ret
  .size fmul_st2_st0, .-fmul_st2_st0
  .globl fmulp_st2_st0
  .type fmulp_st2_st0, @function
fmulp_st2_st0:
  fmulp st(2), st
  ret
  .size fmulp_st2_st0, .-fmulp_st2_st0
  .globl fmulp
  .type fmulp, @function
fmulp:
  fmulp
  ret
  .size fmulp, .-fmulp
  .globl fmul_m64
  .type fmul_m64, @function
fmul_m64:
  fmul qword ptr [rdi]
  ret
  .size fmul_m64, .-fmul_m64
  .globl fmul_m32
  .type fmul_m32, @function
fmul_m32:
  fmul dword ptr [rdi]
  ret
  .size fmul_m32, .-fmul_m32
  .globl fimul_m16
  .type fimul_m16, @function
fimul_m16:
  fimul word ptr [rdi]
  ret
  .size fimul_m16, .-fimul_m16
  .globl fimul_m32
  .type fimul_m32, @function
fimul_m32:
  fimul dword ptr [rdi]
  ret
  .size fimul_m32, .-fimul_m32
  .globl fdiv_st0_st2
  .type fdiv_st0_st2, @function
fdiv_st0_st2:
  fdiv st, st(2)
  ret
  .size fdiv_st0_st2, .-fdiv_st0_st2
  .globl fdiv_st2_st0
  .type fdiv_st2_st0, @function
fdiv_st2_st0:
  fdiv st(2), st
  ret
  .size fdiv_st2_st0, .-fdiv_st2_st0
  .globl fdivp_st2_st0
  .type fdivp_st2_st0, @function
fdivp_st2_st0:
  fdivp st(2), st
  ret
  .size fdivp_st2_st0, .-fdivp_st2_st0
  .globl fdivp
  .type fdivp, @function
fdivp:
  fdivp
  ret
  .size fdivp, .-fdivp
  .globl fdiv_m64
  .type fdiv_m64, @function
fdiv_m64:
  fdiv qword ptr [rdi]
  ret
  .size fdiv_m64, .-fdiv_m64
  .globl fdiv_m32
  .type fdiv_m32, @function
fdiv_m32:
  fdiv dword ptr [rdi]
  ret
  .size fdiv_m32, .-fdiv_m32
  .globl fidiv_m16
  .type fidiv_m16, @function
fidiv_m16:
  fidiv word ptr [rdi]
  ret
  .size fidiv_m16, .-fidiv_m16
  .globl fidiv_m32
  .type fidiv_m32, @function
fidiv_m32:
  fidiv dword ptr [rdi]
  ret
  .size fidiv_m32, .-fidiv_m32
  .globl fdivr_st0_st2
  .type fdivr_st0_st2, @function
fdivr_st0_st2:
  fdivr st, st(2)
  ret
  .size fdivr_st0_st2, .-fdivr_st0_st2
  .globl fdivr_st2_st0
  .type fdivr_st2_st0, @function
fdivr_st2_st0:
  fdivr st(2), st
  ret
  .size fdivr_st2_st0, .-fdivr_st2_st0
  .globl fdivrp_st2_st0
  .type fdivrp_st2_st0, @function
fdivrp_st2_st0:
  fdivrp st(2), st
  ret
  .size fdivrp_st2_st0, .-fdivrp_st2_st0
  .globl fdivrp
  .type fdivrp, @function
fdivrp:
  fdivrp
  ret
  .size fdivrp, .-fdivrp
  .globl fdivr_m64
  .type fdivr_m64, @function
fdivr_m64:
  fdivr qword ptr [rdi]
  ret
  .size fdivr_m64, .-fdivr_m64
  .globl fdivr_m32
  .type fdivr_m32, @function
fdivr_m32:
  fdivr dword ptr [rdi]
  ret
  .size fdivr_m32, .-fdivr_m32
  .globl fidivr_m16
  .type fidivr_m16, @function
fidivr_m16:
  fidivr word ptr [rdi]
  ret
  .size fidivr_m16, .-fidivr_m16
  .globl fidivr_m32
  .type fidivr_m32, @function
fidivr_m32:
  fidivr dword ptr [rdi]
  ret
  .size fidivr_m32, .-fidivr_m32
  .globl fcom_st2
  .type fcom_st2, @function
fcom_st2:
  fcom st(2)
  ret
  .size fcom_st2, .-fcom_st2
  .globl fcomp_st2
  .type fcomp_st2, @function
fcomp_st2:
  fcomp st(2)
  ret
  .size fcomp_st2, .-fcomp_st2
  .globl fucom_st2
  .type fucom_st2, @function
fucom_st2:
  fucom st(2)
  ret
  .size fucom_st2, .-fucom_st2
  .globl fucomp_st2
  .type fucomp_st2, @function
fucomp_st2:
  fucomp st(2)
  ret
  .size fucomp_st2, .-fucomp_st2
  .globl fcom_m64
  .type fcom_m64, @function
fcom_m64:
  fcom qword ptr [rdi]
  ret
  .size fcom_m64, .-fcom_m64
  .globl fcomp_m32
  .type fcomp_m32, @function
fcomp_m32:
  fcomp dword ptr [rdi]
  ret
  .size fcomp_m32, .-fcomp_m32
  .globl ficom_m16
  .type ficom_m16, @function
ficom_m16:
  ficom word ptr [rdi]
  ret
  .size ficom_m16, .-ficom_m16
  .globl ficomp_m32
  .type ficomp_m32, @function
ficomp_m32:
  ficomp dword ptr [rdi]
  ret
  .size ficomp_m32, .-ficomp_m32
  .globl fcompp
  .type fcompp, @function
fcompp:
  fcompp
  ret
  .size fcompp, .-fcompp
  .globl fucompp
  .type fucompp, @function
fucompp:
  fucompp
  ret
  .size fucompp, .-fucompp
  .globl fcomi_st2
  .type fcomi_st2, @function
fcomi_st2:
  fcomi st, st(2)
  ret
  .size fcomi_st2, .-fcomi_st2
  .globl fcomip_st2
  .type fcomip_st2, @function
fcomip_st2:
  fcomip st, st(2)
  ret
  .size fcomip_st2, .-fcomip_st2
  .globl fucomi_st2
  .type fucomi_st2, @function
fucomi_st2:
  fucomi st, st(2)
  ret
  .size fucomi_st2, .-fucomi_st2
  .globl fucomip_st2
  .type fucomip_st2, @function
fucomip_st2:
  fucomip st, st(2)
  ret
  .size fucomip_st2, .-fucomip_st2
  .globl ftst
  .type ftst, @function
ftst:
  ftst
  ret
  .size ftst, .-ftst
  .globl fxam
  .type fxam, @function
fxam:
  fxam
  ret
  .size fxam, .-fxam
  .globl fcmovb_st2
  .type fcmovb_st2, @function
fcmovb_st2:
  fcmovb st, st(2)
  ret
  .size fcmovb_st2, .-fcmovb_st2
  .globl fcmovbe_st2
  .type fcmovbe_st2, @function
fcmovbe_st2:
  fcmovbe st, st(2)
  ret
  .size fcmovbe_st2, .-fcmovbe_st2
  .globl fcmove_st2
  .type fcmove_st2, @function
fcmove_st2:
  fcmove st, st(2)
  ret
  .size fcmove_st2, .-fcmove_st2
  .globl fcmovu_st2
  .type fcmovu_st2, @function
fcmovu_st2:
  fcmovu st, st(2)
  ret
  .size fcmovu_st2, .-fcmovu_st2
  .globl fcmovnb_st2
  .type fcmovnb_st2, @function
fcmovnb_st2:
  fcmovnb st, st(2)
  ret
  .size fcmovnb_st2, .-fcmovnb_st2
  .globl fcmovnbe_st2
  .type fcmovnbe_st2, @function
fcmovnbe_st2:
  fcmovnbe st, st(2)
  ret
  .size fcmovnbe_st2, .-fcmovnbe_st2
  .globl fcmovne_st2
  .type fcmovne_st2, @function
fcmovne_st2:
  fcmovne st, st(2)
  ret
  .size fcmovne_st2, .-fcmovne_st2
  .globl fcmovnu_st2
  .type fcmovnu_st2, @function
fcmovnu_st2:
  fcmovnu st, st(2)
  ret
  .size fcmovnu_st2, .-fcmovnu_st2
  .globl fxch_st2
  .type fxch_st2, @function
fxch_st2:
  fxch st(2)
  ret
  .size fxch_st2, .-fxch_st2
  .globl fxch
  .type fxch, @function
fxch:
  fxch
  ret
  .size fxch, .-fxch
  .globl fchs
  .type fchs, @function
fchs:
  fchs
  ret
  .size fchs, .-fchs
  .globl fabs
  .type fabs, @function
fabs:
  fabs
  ret
  .size fabs, .-fabs
  .globl fsqrt
  .type fsqrt, @function
fsqrt:
  fsqrt
  ret
  .size fsqrt, .-fsqrt
  .globl frndint
  .type frndint, @function
frndint:
  frndint
  ret
  .size frndint, .-frndint
  .globl fscale
  .type fscale, @function
fscale:
  fscale
  ret
  .size fscale, .-fscale
  .globl fprem
  .type fprem, @function
fprem:
  fprem
  ret
  .size fprem, .-fprem
  .globl fprem1
  .type fprem1, @function
fprem1:
  fprem1
  ret
  .size fprem1, .-fprem1
  .globl fxtract
  .type fxtract, @function
fxtract:
  fxtract
  ret
  .size fxtract, .-fxtract
  .globl fsin
  .type fsin, @function
fsin:
  fsin
  ret
  .size fsin, .-fsin
  .globl fcos
  .type fcos, @function
fcos:
  fcos
  ret
  .size fcos, .-fcos
  .globl fsincos
  .type fsincos, @function
fsincos:
  fsincos
  ret
  .size fsincos, .-fsincos
  .globl fptan
  .type fptan, @function
fptan:
  fptan
  ret
  .size fptan, .-fptan
  .globl fpatan
  .type fpatan, @function
fpatan:
  fpatan
  ret
  .size fpatan, .-fpatan
  .globl f2xm1
  .type f2xm1, @function
f2xm1:
  f2xm1
  ret
  .size f2xm1, .-f2xm1
  .globl fyl2x
  .type fyl2x, @function
fyl2x:
  fyl2x
  ret
  .size fyl2x, .-fyl2x
  .globl fyl2xp1
  .type fyl2xp1, @function
fyl2xp1:
  fyl2xp1
  ret
  .size fyl2xp1, .-fyl2xp1
  .globl fnstsw_ax
  .type fnstsw_ax, @function
fnstsw_ax:
  fnstsw ax
  ret
  .size fnstsw_ax, .-fnstsw_ax
  .globl fnstsw_m16
  .type fnstsw_m16, @function
fnstsw_m16:
  fnstsw word ptr [rdi]
  ret
  .size fnstsw_m16, .-fnstsw_m16
  .globl fnstcw_m16
  .type fnstcw_m16, @function
fnstcw_m16:
  fnstcw word ptr [rdi]
  ret
  .size fnstcw_m16, .-fnstcw_m16
  .globl fldcw_m16
  .type fldcw_m16, @function
fldcw_m16:
  fldcw word ptr [rdi]
  ret
  .size fldcw_m16, .-fldcw_m16
  .globl fnclex
  .type fnclex, @function
fnclex:
  fnclex
  ret
  .size fnclex, .-fnclex
  .globl fninit
  .type fninit, @function
fninit:
  fninit
  ret
  .size fninit, .-fninit
  .globl fnstenv_m28
  .type fnstenv_m28, @function
fnstenv_m28:
  fnstenv [rdi]
  ret
  .size fnstenv_m28, .-fnstenv_m28
  .globl fnstenv_m14
  .type fnstenv_m14, @function
fnstenv_m14:
  data16 fnstenv [rdi]
  ret
  .size fnstenv_m14, .-fnstenv_m14
  .globl fldenv_m28
  .type fldenv_m28, @function
fldenv_m28:
  fldenv [rdi]
  ret
  .size fldenv_m28, .-fldenv_m28
  .globl fldenv_m14
  .type fldenv_m14, @function
fldenv_m14:
  data16 fldenv [rdi]
  ret
  .size fldenv_m14, .-fldenv_m14
  .globl fnsave_m108
  .type fnsave_m108, @function
fnsave_m108:
  fnsave [rdi]
  ret
  .size fnsave_m108, .-fnsave_m108
  .globl frstor_m108
  .type frstor_m108, @function
frstor_m108:
  frstor [rdi]
  ret
  .size frstor_m108, .-frstor_m108
  .globl fxsave
  .type fxsave, @function
fxsave:
  fxsave [rdi]
  ret
  .size fxsave, .-fxsave
  .globl fxsave64
  .type fxsave64, @function
fxsave64:
  fxsave64 [rdi]
  ret
  .size fxsave64, .-fxsave64
  .globl fxrstor
  .type fxrstor, @function
fxrstor:
  fxrstor [rdi]
  ret
  .size fxrstor, .-fxrstor
  .globl fxrstor64
  .type fxrstor64, @function
fxrstor64:
  fxrstor64 [rdi]
  ret
  .size fxrstor64, .-fxrstor64
  .globl fnop
  .type fnop, @function
fnop:
  fnop
  ret
  .size fnop, .-fnop
  .globl fwait
  .type fwait, @function
fwait:
  fwait
  ret
  .size fwait, .-fwait
  .globl fdecstp
  .type fdecstp, @function
fdecstp:
  fdecstp
  ret
  .size fdecstp, .-fdecstp
  .globl fincstp
  .type fincstp, @function
fincstp:
  fincstp
  ret
  .size fincstp, .-fincstp
  .globl ffree_st3
  .type ffree_st3, @function
ffree_st3:
  ffree st(3)
  ret
  .size ffree_st3, .-ffree_st3
  .globl fstp_m80_fld_m80
  .type fstp_m80_fld_m80, @function
fstp_m80_fld_m80:
  fstp tbyte ptr [rdi]
  fld tbyte ptr [rdi]
  ret
  .size fstp_m80_fld_m80, .-fstp_m80_fld_m80
  .globl fld_m80_fsub_st0_st1
  .type fld_m80_fsub_st0_st1, @function
fld_m80_fsub_st0_st1:
  fld tbyte ptr [rdi]
  fsub st, st(1)
  ret
  .size fld_m80_fsub_st0_st1, .-fld_m80_fsub_st0_st1
  .globl fld_m80_fmul_st0_st1
  .type fld_m80_fmul_st0_st1, @function
fld_m80_fmul_st0_st1:
  fld tbyte ptr [rdi]
  fmul st, st(1)
  ret
  .size fld_m80_fmul_st0_st1, .-fld_m80_fmul_st0_st1
  .globl fmul_fdiv_st1
  .type fmul_fdiv_st1, @function
fmul_fdiv_st1:
  fmul st, st(1)
  fdiv st, st(1)
  ret
  .size fmul_fdiv_st1, .-fmul_fdiv_st1
