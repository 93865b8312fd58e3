/* The common entry of the delay-load stubs of d3dx9_43.dll on x86_64, in place of
   the one dlltool makes: that one saves only the integer argument registers, so the
   first call of a D3DX function with float arguments (passed in xmm0 to xmm3) would
   reach the function with whatever the loader left there. This one saves all eight
   argument registers around __delayLoadHelper2 and then jumps to the function.
   On entry rax holds the address of the function's import slot. */

    .text
    .globl __tailMerge_libd3dx9_43_delay_a
    .def __tailMerge_libd3dx9_43_delay_a; .scl 2; .type 32; .endef
    .seh_proc __tailMerge_libd3dx9_43_delay_a
__tailMerge_libd3dx9_43_delay_a:
    subq $0x88, %rsp
    .seh_stackalloc 0x88
    .seh_endprologue
    movq %rcx, 0x20(%rsp)
    movq %rdx, 0x28(%rsp)
    movq %r8, 0x30(%rsp)
    movq %r9, 0x38(%rsp)
    movdqu %xmm0, 0x40(%rsp)
    movdqu %xmm1, 0x50(%rsp)
    movdqu %xmm2, 0x60(%rsp)
    movdqu %xmm3, 0x70(%rsp)
    movq %rax, %rdx
    leaq __DELAY_IMPORT_DESCRIPTOR_libd3dx9_43_delay_a(%rip), %rcx
    call __delayLoadHelper2
    movdqu 0x70(%rsp), %xmm3
    movdqu 0x60(%rsp), %xmm2
    movdqu 0x50(%rsp), %xmm1
    movdqu 0x40(%rsp), %xmm0
    movq 0x38(%rsp), %r9
    movq 0x30(%rsp), %r8
    movq 0x28(%rsp), %rdx
    movq 0x20(%rsp), %rcx
    addq $0x88, %rsp
    jmp *%rax
    .seh_endproc
