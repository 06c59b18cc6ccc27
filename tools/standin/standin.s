; Stand-in cartridge: a 512 KB MMC3 program with CHR RAM, written to exercise the bank translator
; the way the game's own board does. Each frame it reads the joypad, moves a sprite, beeps,
; splits the screen with a scanline IRQ and calls code in switched banks:
;   - bank 0 at $8000 and bank 1 at $A000 (sound routines behind an RTS jump table);
;   - bank 2, position-independent, called at $8000 (PRG mode 0) and at $C000 (PRG mode 1);
;   - bank 62, fixed at $C000 in mode 0, called at $C000 and at $8000 (mode 1);
;   - instructions that begin at $xFFE/$xFFF of a 4 KB slot and end in the next one, one of
;     them ($BFFF) running into a slot that does not hold the next bank;
;   - handlers reached through JMP (indirect) and through an RTS jump table;
;   - a routine copied to RAM at $0300 and run there.
; Controller: D-pad moves the sprite, A beeps (pitch follows the sprite), B plays noise,
; Start plays the triangle, Select changes the backdrop colour. Controller 2's D-pad moves a
; second sprite, and both pads are mixed into a RAM byte every frame, so that two players'
; input shapes the machine's state.
.setcpu "6502X"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
JOY1      = $4016
JOY2      = $4017

MMC3_SELECT  = $8000
MMC3_DATA    = $8001
MMC3_MIRROR  = $A000
MMC3_RAM     = $A001
MMC3_LATCH   = $C000
MMC3_RELOAD  = $C001
MMC3_IRQ_OFF = $E000
MMC3_IRQ_ON  = $E001

.segment "HEADER"
    .byte "NES", $1A
    .byte 32        ; 32 x 16 KB PRG ROM = 512 KB
    .byte 0         ; CHR RAM
    .byte $40       ; mapper 4 (low nibble), vertical-arrangement bit clear
    .byte $00
    .byte 0, 0, 0, 0, 0, 0, 0, 0

.segment "ZEROPAGE"
frame:     .res 1
buttons:   .res 1
prev:      .res 1
pressed:   .res 1
sx:        .res 1
sy:        .res 1
irq_count: .res 1
nmi_done:  .res 1
scroll_x:  .res 1
acc:       .res 1
ptr:       .res 2
jvec:      .res 2
sndidx:    .res 1
bgcolor:   .res 1
bsel:      .res 1
tmp:       .res 1
tmp2:      .res 1
tmp3:      .res 1
row:       .res 1
buttons2:  .res 1
sx2:       .res 1
sy2:       .res 1
mix:       .res 1

.segment "OAMBUF"
oam:       .res 256

.segment "RAMCODE"
ram_code:  .res 32

.segment "BSS"
counters:  .res 32

; ---------------------------------------------------------------------------------------------
; Bank 0 ($8000 in PRG mode 0): sprite, backdrop and a few checksum loops.
.segment "BANK00"
effects:
    lda sy
    sta oam+0
    lda #1
    sta oam+1
    lda frame
    lsr a
    lsr a
    lsr a
    and #3
    sta oam+2
    lda sx
    sta oam+3
    lda pressed
    and #$20
    beq :+
    inc bgcolor
    lda bgcolor
    and #$3F
    sta bgcolor
:   lda sx
    sta scroll_x
    ldy #15
    lda #0
:   clc
    adc fx_table,y
    dey
    bpl :-
    eor acc
    sta acc
    ldx sy
    lda fx_page,x           ; crosses a page once sy passes $10
    sta tmp
    ldx frame
    inc counters-$F0+$F0,x  ; read-modify-write, absolute indexed (wraps within the page)
    asl counters+1
    ror counters+2
    rts
fx_table:
    .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
    .res $F0 - (* - effects) .MOD $100, $5A
fx_page:
    .byte $11, $22, $33, $44, $55, $66, $77, $88, $99, $AA, $BB, $CC, $DD, $EE, $FF, $00

; ---------------------------------------------------------------------------------------------
; Bank 1 ($A000): sound, entered with an index in A through an RTS jump table.
.segment "BANK01"
sound_table:
    .word snd_tick-1, snd_beep-1, snd_noise-1, snd_tri-1
sound_entry:
    asl a
    tax
    lda sound_table+1,x
    pha
    lda sound_table,x
    pha
    rts
snd_tick:
    lda sx
    sta $4002
    rts
snd_beep:
    lda #$9F
    sta $4000
    lda #$00
    sta $4001
    lda sx
    sta $4002
    lda #$48
    sta $4003
    rts
snd_noise:
    lda #$1F
    sta $400C
    lda #$04
    sta $400E
    lda #$40
    sta $400F
    rts
snd_tri:
    lda #$40
    sta $4008
    lda sy
    ora #$20
    sta $400A
    lda #$40
    sta $400B
    rts

.segment "EDGE01"
edge01:                     ; $AFFE: three bytes, the last one in the next slot
    lda ram_code
    rts

; ---------------------------------------------------------------------------------------------
; Bank 2: position-independent; runs at $8000 in PRG mode 0 and at $C000 in PRG mode 1.
.segment "BANK02"
reloc:
    ldx #8
:   lda acc
    asl a
    adc frame
    sta acc
    dex
    bne :-
    lda #<oam
    sta ptr
    lda #>oam
    sta ptr+1
    ldy #4
    lda (ptr),y
    eor acc
    sta tmp
    lda (ptr,x)
    sta tmp2
    lax acc
    dcp tmp
    sax tmp3
    bit tmp
    bvc :+
    inc tmp
:   rts

; ---------------------------------------------------------------------------------------------
; Bank 3 ($A000): two instructions at slot edges; the one at $BFFF runs into $C000, which never
; holds the next bank, so it must always be interpreted.
.segment "BANK03"
bank3_entry:
    jsr edge03a
    jsr edge03b
    rts

.segment "EDGE03A"
edge03a:                    ; $AFFF: two bytes, the operand in the next slot
    ldx #$05
    stx tmp3
    rts

.segment "EDGE03B"
edge03b:                    ; $BFFF: LDA #imm whose operand is the byte at $C000 (bank 62)
    .byte $A9

; ---------------------------------------------------------------------------------------------
; Bank 62 ($C000 in PRG mode 0, $8000 in mode 1).
.segment "BANK62"
    .byte $00               ; $C000: the operand of the LDA # at $BFFF
    rts                     ; $C001: where that LDA continues
routine62:                  ; $C002 / $8002, position-independent
    lda irq_count
    clc
    adc acc
    sta acc
    ldy #3
:   lda oam,y
    eor acc
    sta acc
    dey
    bpl :-
    rts
tiles:
    .res 16, $00                                        ; 0: blank
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF        ; 1: solid colour 1
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55        ; 2: checker of colours 3 and 0
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55
    .byte $F0, $F0, $F0, $F0, $0F, $0F, $0F, $0F        ; 3: blocks of colours 1 and 2
    .byte $0F, $0F, $0F, $0F, $F0, $F0, $F0, $F0
palette:
    .byte $21, $16, $27, $30, $21, $1A, $2A, $3A, $21, $12, $22, $32, $21, $14, $24, $34
    .byte $21, $06, $16, $26, $21, $09, $19, $29, $21, $01, $11, $21, $21, $0C, $1C, $2C
attr_values:
    .byte $00, $55, $AA, $FF

.segment "EDGE62"
edge62:                     ; $CFFF / $8FFF: three bytes, two of them in the next slot
    lda counters,x
    rts

; ---------------------------------------------------------------------------------------------
; Bank 63 ($E000, fixed): tables first (the description names their addresses), then reset,
; the frame logic, NMI and IRQ.
.segment "BANK63"
jump_table:                 ; $E000: JMP (jvec) targets
    .word jmp_h0, jmp_h1, jmp_h2, jmp_h3
rts_table:                  ; $E008: RTS targets minus one
    .word rts_h0-1, rts_h1-1, rts_h2-1, rts_h3-1
chr_regs:
    .byte 0, 2, 4, 5, 6, 7

reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx $4010
    lda #$40
    sta $4017
    stx MMC3_IRQ_OFF
    bit PPUSTATUS
:   bit PPUSTATUS
    bpl :-
    txa
:   sta $00,x
    sta $0100,x
    sta $0200,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne :-
:   bit PPUSTATUS
    bpl :-

    ; MMC3: CHR RAM banks in order, PRG mode 0 with banks 0 and 1, vertical mirroring.
    ldx #5
:   stx MMC3_SELECT
    lda chr_regs,x
    sta MMC3_DATA
    dex
    bpl :-
    lda #0
    sta bsel
    jsr map_r6
    lda #1
    jsr map_r7
    lda #0
    sta MMC3_MIRROR
    lda #$80
    sta MMC3_RAM

    ; Tiles into both pattern tables, the palette, the nametable and its attributes.
    lda #$00
    jsr upload_tiles
    lda #$10
    jsr upload_tiles
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
:   lda palette,x
    sta PPUDATA
    inx
    cpx #32
    bne :-
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    sta row
@rows:
    ldx #0
@cols:
    txa
    clc
    adc row
    and #3
    sta PPUDATA
    inx
    cpx #32
    bne @cols
    inc row
    lda row
    cmp #30
    bne @rows
    ldx #0
:   txa
    and #3
    tay
    lda attr_values,y
    sta PPUDATA
    inx
    cpx #64
    bne :-

    ; Sprites off screen, the player sprite in the middle.
    ldx #0
    lda #$F0
:   sta oam,x
    inx
    bne :-
    lda #120
    sta sx
    sta sy
    lda #$21
    sta bgcolor

    ; The RAM routine.
    ldx #ram_routine_end - ram_routine - 1
:   lda ram_routine,x
    sta ram_code,x
    dex
    bpl :-

    lda #$0F
    sta $4015
    lda #$88
    sta PPUCTRL
    lda #$1E
    sta PPUMASK
    cli

main:
    lda nmi_done
    beq main
    lda #0
    sta nmi_done
    jsr read_pad
    jsr frame_logic
    jmp main

frame_logic:
    ; D-pad moves the sprite.
    lda buttons
    lsr a
    bcc :+
    inc sx
:   lsr a
    bcc :+
    dec sx
:   lsr a
    bcc :+
    inc sy
:   lsr a
    bcc :+
    dec sy
:   ; Sound index: A beep, B noise, Start triangle, else the pitch tick.
    ldx #0
    lda pressed
    and #$80
    beq :+
    ldx #1
:   lda pressed
    and #$40
    beq :+
    ldx #2
:   lda pressed
    and #$10
    beq :+
    ldx #3
:   stx sndidx

    ; PRG mode 0: bank 0, then bank 2 at $8000; bank 1, then bank 3 at $A000; bank 62 at $C000.
    lda #$00
    jsr set_mode
    lda #0
    jsr map_r6
    jsr effects
    lda #2
    jsr map_r6
    jsr reloc
    lda #1
    jsr map_r7
    lda sndidx
    jsr sound_entry
    jsr edge01
    lda #3
    jsr map_r7
    jsr bank3_entry
    jsr routine62
    ldx frame
    jsr edge62

    ; PRG mode 1: bank 2 at $C000, bank 62 at $8000.
    lda #$40
    jsr set_mode
    jsr reloc - $8000 + $C000
    jsr routine62 - $C000 + $8000
    jsr edge62 - $C000 + $8000
    lda #$00
    jsr set_mode

    ; Handlers through JMP (indirect) and through the RTS table.
    lda frame
    lsr a
    lsr a
    and #3
    asl a
    tax
    lda jump_table,x
    sta jvec
    lda jump_table+1,x
    sta jvec+1
    jsr jump_indirect
    jsr rts_dispatch

    jsr ram_code
    jsr edge63
    rts

jump_indirect:
    jmp (jvec)

rts_dispatch:
    lda frame
    and #3
    asl a
    tax
    lda rts_table+1,x
    pha
    lda rts_table,x
    pha
    rts

jmp_h0:
    inc counters+4
    rts
jmp_h1:
    dec counters+5
    rts
jmp_h2:
    lda sx
    eor sy
    sta counters+6
    rts
jmp_h3:
    lda #$55
    sta counters+7
    rts

rts_h0:
    inc counters+8
    rts
rts_h1:
    lda acc
    sta counters+9
    rts
rts_h2:
    ldy irq_count
    sty counters+10
    rts
rts_h3:
    lda counters+8
    clc
    adc counters+9
    sta counters+11
    rts

; Copied to $0300 at reset and called there every frame.
ram_routine:
    lda frame
    eor acc
    sta acc
    inc counters+12
    rts
ram_routine_end:

.segment "EDGE63"
edge63:                     ; $EFFE: three bytes, the last one in the next slot
    sta counters+1
    rts

.segment "BANK63B"
; A = 0 or $40: the PRG mode, kept in bsel for the bank selects.
set_mode:
    sta bsel
    ora #6
    sta MMC3_SELECT
    rts

map_r6:
    tax
    lda bsel
    ora #6
    sta MMC3_SELECT
    stx MMC3_DATA
    rts

map_r7:
    tax
    lda bsel
    ora #7
    sta MMC3_SELECT
    stx MMC3_DATA
    rts

; A = high byte of the pattern table: copies the four tiles there.
upload_tiles:
    sta PPUADDR
    lda #0
    sta PPUADDR
    ldx #0
:   lda tiles,x
    sta PPUDATA
    inx
    cpx #64
    bne :-
    rts

read_pad:
    lda buttons
    sta prev
    lda #1
    sta JOY1
    sta buttons
    lsr a
    sta JOY1
:   lda JOY1
    lsr a
    rol buttons
    bcc :-
    ; Controller 2 (latched by the same strobe): its D-pad moves the second sprite.
    lda #1
    sta buttons2
:   lda JOY2
    lsr a
    rol buttons2
    bcc :-
    lda buttons2
    lsr a
    bcc :+
    inc sx2
:   lsr a
    bcc :+
    dec sx2
:   lsr a
    bcc :+
    inc sy2
:   lsr a
    bcc :+
    dec sy2
:   lda sy2
    sta oam+4
    lda #1
    sta oam+5
    sta oam+6
    lda sx2
    sta oam+7
    ; Both pads mixed into RAM.
    lda buttons
    eor buttons2
    clc
    adc mix
    sta mix
    lda prev
    eor #$FF
    and buttons
    sta pressed
    rts

nmi:
    pha
    txa
    pha
    tya
    pha
    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda bgcolor
    sta PPUDATA
    lda #$88
    sta PPUCTRL
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #100
    sta MMC3_LATCH
    sta MMC3_RELOAD
    sta MMC3_IRQ_ON
    inc frame
    lda #1
    sta nmi_done
    pla
    tay
    pla
    tax
    pla
    rti

irq:
    pha
    sta MMC3_IRQ_OFF
    sta MMC3_IRQ_ON
    inc irq_count
    lda scroll_x
    sta PPUSCROLL
    sta PPUSCROLL
    pla
    rti

.segment "VECTORS"
    .word nmi, reset, irq
