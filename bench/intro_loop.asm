; The emulator's side of bench_window_host: a DOS program that does what the intro does
; each frame, so that an emulator showing it costs what an emulated intro would.
; Mode 13h, a picture, then per frame: wait for the vertical retrace, set a new display
; start, load all 256 DAC entries every 4th frame, poll port 60h (Esc ends it).
; Assemble: nasm -f bin -o intro.com intro_loop.asm
        cpu 386
        org 100h

start:  mov ax, 0013h
        int 10h
        ; The picture: 320 x 200, a colour from each pixel's row and column.
        mov ax, 0A000h
        mov es, ax
        xor di, di
        xor dx, dx              ; row
.row:   xor cx, cx              ; column
.dot:   mov al, cl
        xor al, dl
        stosb
        inc cx
        cmp cx, 320
        jb .dot
        inc dx
        cmp dx, 200
        jb .row
        xor bp, bp              ; frame number

frame:  mov dx, 03DAh
.drawn: in al, dx               ; out of a retrace first, then into the next one
        test al, 8
        jnz .drawn
.blank: in al, dx
        test al, 8
        jz .blank

        ; The display start: a pan back and forth over the first 64 rows.
        mov bx, bp
        and bx, 63
        imul bx, bx, 80         ; 320 bytes a row, the CRTC counts in doublewords
        mov dx, 03D4h
        mov al, 0Ch
        mov ah, bh
        out dx, ax
        mov al, 0Dh
        mov ah, bl
        out dx, ax

        ; Every 4th frame the whole DAC: a palette that moves with the frame number.
        test bp, 3
        jnz .keys
        mov dx, 03C8h
        xor al, al
        out dx, al
        inc dx
        mov cx, 768
        mov ax, bp
.dac:   out dx, al
        inc al
        and al, 63
        loop .dac

.keys:  inc bp
        in al, 60h
        cmp al, 1               ; Esc pressed
        jne frame

        mov ax, 0003h
        int 10h
        mov ax, 4C00h
        int 21h
