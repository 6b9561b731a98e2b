# Loads the product onto an S3CEV40 held by its JTAG adapter and starts it:
#
#   BOARD_GDB=localhost:3333 BOARD_ASSETS=build/assets \
#     gdb-multiarch -batch -nx -x tools/board/board-load.gdb build/firmware/cajas.elf
#
# (`make board-load` runs exactly that.) BOARD_GDB is the debugger port of the JTAG server
# (OpenOCD's, with tools/board/s3cev40.cfg); BOARD_ASSETS the directory whose manifest.txt lists
# the pictures and recordings, one "0xADDRESS FILE [SIZE]" a line.
#
# What the board's flash provides and what this script sets up: the resident boot code in the
# flash at 0 holds the exception vectors, and they hand every exception and interrupt to the
# handler whose address is in the slot table at 0x0C7FFF00 (the image fills the slots itself).
# Held in reset by JTAG, the boot code has not run, so this script does the rest of its work:
# the watchdog off (it would reset the board halfway through a long load), the memory
# controller set for the board's banks and SDRAM, a stack for every exception mode, interrupts
# masked, supervisor mode; then it loads every asset and the image at their addresses, checks
# everything it loaded against the files, puts the PC at the image's entry point and lets the
# board run. Every file is read first: a missing or short one ends the script before the board
# is touched. A debugger port that does not answer fails within two seconds. If a later step
# fails, nothing is started: the board is reset and let go, and the script ends with the reason
# and a failure status.

set pagination off
set confirm off
set width 0

# What the boot code would have done, from the reset vector on.
define board-prepare
# Halt at the reset vector, before the flash's boot code has run. GDB forgets what it read
# before the reset.
monitor reset halt
maintenance flush register-cache

# Watchdog off (WTCON), every interrupt masked (INTMSK), as the boot code leaves them.
set *(unsigned int *) 0x01D30000 = 0
set *(unsigned int *) 0x01E0000C = 0x07FFFFFF

# Memory controller, 13 registers from BWSCON: ROM 16-bit on bank 0, the seven-segment latch
# (bank 1) and the keypad (bank 3) with the slowest timing, SDRAM on banks 6 and 7, refreshed
# for 64 MHz.
set *(unsigned int *) 0x01C80000 = 0x11111110
set *(unsigned int *) 0x01C80004 = 0x00000600
set *(unsigned int *) 0x01C80008 = 0x00007FFC
set *(unsigned int *) 0x01C8000C = 0x00000700
set *(unsigned int *) 0x01C80010 = 0x00007FFC
set *(unsigned int *) 0x01C80014 = 0x00000700
set *(unsigned int *) 0x01C80018 = 0x00000700
set *(unsigned int *) 0x01C8001C = 0x00018000
set *(unsigned int *) 0x01C80020 = 0x00018000
set *(unsigned int *) 0x01C80024 = 0x008C060E
set *(unsigned int *) 0x01C80028 = 0x00000016
set *(unsigned int *) 0x01C8002C = 0x00000020
set *(unsigned int *) 0x01C80030 = 0x00000020

# A stack for every exception mode, each full-descending from its top, between the last
# recording and the slot table; IRQ and FIQ masked throughout. Supervisor mode last: the image
# is entered in it.
set $cpsr = 0xdb
set $sp = 0x0C7E9F00
set $cpsr = 0xd7
set $sp = 0x0C7EAF00
set $cpsr = 0xd1
set $sp = 0x0C7EBF00
set $cpsr = 0xd2
set $sp = 0x0C7EFF00
set $cpsr = 0xd3
set $sp = 0x0C7FFF00
end

python
import os

board = os.environ.get("BOARD_GDB", "localhost:3333")
assets = os.environ.get("BOARD_ASSETS", "build/assets")

def within(root, path):
    """Whether PATH, links followed, is ROOT (resolved) or lies under it."""
    return os.path.commonpath([root, os.path.realpath(path)]) == root

def manifest(directory):
    """(address, path, bytes) of every entry of DIR/manifest.txt: every file read, and checked
    for its size where the line gives one, before anything goes to the board."""
    name = os.path.join(directory, "manifest.txt")
    root = os.path.realpath(directory)
    entries = []
    with open(name) as f:
        lines = f.readlines()
    # What goes to the board comes from the assets folder only, as with the simulator's loader:
    # the manifest and every file it names, links followed, must lie inside it.
    if not within(root, name):
        raise gdb.GdbError(name + ": outside the assets folder (links may not lead out of it)")
    for number, line in enumerate(lines, 1):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        where = "%s:%d: " % (name, number)
        if len(fields) not in (2, 3) or not fields[0].lower().startswith("0x"):
            raise gdb.GdbError(where + "expected '0xADDRESS FILE [SIZE]'")
        try:
            address = int(fields[0], 16)
            size = int(fields[2]) if len(fields) == 3 else None
        except ValueError:
            raise gdb.GdbError(where + "expected '0xADDRESS FILE [SIZE]'") from None
        path = os.path.join(directory, fields[1])
        if os.path.isabs(fields[1]) or not within(root, path):
            raise gdb.GdbError(where + fields[1] + ": outside the assets folder (files are named "
                               "relative to it, and links may not lead out of it)")
        with open(path, "rb") as asset:
            data = asset.read()
        if size is not None and len(data) != size:
            raise gdb.GdbError(where + "%s holds %d bytes, not %d" % (path, len(data), size))
        entries.append((address, path, data))
    return entries

def crc32_msb(data):
    """The CRC of GDB's qCRC packet: polynomial 0x04C11DB7, MSB first, from all ones."""
    crc = 0xFFFFFFFF
    table = crc32_msb.table
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ table[((crc >> 24) ^ b) & 0xFF]
    return crc

def _table():
    t = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
        t.append(c & 0xFFFFFFFF)
    return t
crc32_msb.table = _table()

def board_crc(addr, length):
    """The board's CRC of [addr, addr + length), or None if the server cannot compute one."""
    reply = gdb.execute("maintenance packet qCRC:%x,%x" % (addr, length), to_string=True)
    mark = reply.find('received: "C')
    if mark < 0:
        return None
    return int(reply[mark + 12:].split('"')[0], 16)

def verify(addr, data, what):
    crc = board_crc(addr, len(data))
    if crc is not None:
        ok = crc == crc32_msb(data)
    else:  # read it back
        ok = bytes(gdb.selected_inferior().read_memory(addr, len(data))) == data
    if not ok:
        raise gdb.GdbError("%s at 0x%08x: the board does not hold what was loaded" % (what, addr))

def load_assets(entries):
    for addr, path, data in entries:
        gdb.execute("restore %s binary 0x%x" % (path, addr), to_string=True)
    for addr, path, data in entries:
        verify(addr, data, path)
    print("Loaded and checked %d assets from %s" % (len(entries), os.path.join(assets, "manifest.txt")))

def connect():
    """The board's debugger port, or a failure naming it within two seconds: a refused
    connection at once, an unanswered one at the timeout."""
    gdb.execute("set tcp auto-retry off")
    gdb.execute("set tcp connect-timeout 2")
    try:
        gdb.execute("target remote " + board)
    except gdb.error as e:
        why = str(e).rstrip(".")
        if why.startswith(board + ": "):
            why = why[len(board) + 2:]
        raise gdb.GdbError("board-load: no debugger answers at %s (%s); is OpenOCD running "
                           "(make board-openocd)?" % (board, why)) from None

class LoadAndStart(gdb.Command):
    """Loads the product onto the board at BOARD_GDB, checks it and starts it."""

    def __init__(self):
        super().__init__("board-load-and-start", gdb.COMMAND_USER)

    def invoke(self, arg, from_tty):
        # Every file is read before the board is touched: a missing or short one stops the
        # load with the board as it was.
        try:
            entries = manifest(assets)
        except OSError as e:
            raise gdb.GdbError("board-load: %s: %s; the board was not touched"
                               % (e.filename, e.strerror)) from None
        except gdb.GdbError as e:
            raise gdb.GdbError("board-load: %s; the board was not touched" % e) from None
        connect()
        try:
            gdb.execute("board-prepare")
            # The assets, then the image (GDB's load puts the PC at its entry point), each
            # checked: a load that fails before the image is written leaves nothing that could
            # start.
            load_assets(entries)
            gdb.execute("load")
            gdb.execute("compare-sections")
        except (gdb.error, gdb.GdbError) as e:
            # Whatever was loaded is not started: the board is reset and let go, so that it
            # comes up from its own boot code as after power-on.
            gdb.execute("monitor reset halt")
            gdb.execute("detach")
            raise gdb.GdbError("board-load: %s; nothing started" % e) from None
        # Run from the entry point: leaving the board lets it go.
        gdb.execute('printf "Starting the image at 0x%08x\\n", $pc')
        gdb.execute("detach")

LoadAndStart()
end

board-load-and-start
