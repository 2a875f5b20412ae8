' MAIN: the controller side of the PCB mill. The PC writes move records into the TABLE stream
' (value k in TABLE(1000 + k)) and counts them in TABLE(999); this program executes them and
' counts what it has consumed in TABLE(998). TABLE(119) is 1 while the PC is connected: records
' are taken only then.
' Records: 0 feed move x y z, 1 rapid move x y z, 10 new speed s, 2/3/4 arcs XY/YZ/XZ.
' M-codes: the PC first raises the busy cell TABLE(1) itself, then writes the code into
' TABLE(18). This program takes the request when it comes round to it, carries it out and only
' then clears TABLE(18) and TABLE(1), so the PC's wait for TABLE(1) = 0 cannot end before the
' M-code is done, however late the request is seen. M3 switches the spindle (output 8) on,
' M5 and M30 switch it off.
' TABLE(118) is 1 while nothing moves and nothing waits: no motion, no M-code, and no record
' of a connected PC left to take.
' The PC's heartbeat: while connected the PC changes TABLE(120) at least every quarter second
' (a count from 1, never 0). Once it has beaten, a heartbeat that stands still for a second
' while the axes move, records wait, an M-code is under way or the spindle is on means that the
' PC is gone (a cable pulled, a switch restarted, the PC program hung): the axes stop as on the
' PC's STOP, the spindle goes off, the M-code under way is dropped, TABLE(119) := 0 so that no
' record is taken until the PC connects again, and TABLE(121) := 1, which tells the PC why and
' refuses M-codes until then. While the machine stands with the spindle off a quiet PC stops
' nothing. The PC clears TABLE(121) when it connects. While TABLE(121) = 1 every pass stops any
' motion and switches the spindle off: a move, a homing or OP 8 that the PC sends after the
' give-up (before it has seen TABLE(121)) never runs.
' TABLE(122) latches a stop that the PC did not ask for, while the PC is connected (TABLE(119) = 1):
'   0 nothing; the PC writes 0 at its RESET, before a manual move or jog, and when it connects
'   1 the emergency stop: set whenever IN(0) = 1 is seen (the controller latches the input, so a
'     press and release between two passes is seen too)
'   2 a motion error appeared (an axis ran into a limit); never replaces 1
' While TABLE(122) <> 0 no record and no M-code is taken (they wait, and TABLE(118) stays 0 while
' they do), and every pass stops any motion and switches the spindle off, so what the PC sent
' after the stop does not run either.
BASE(0, 1, 2)
TABLE(998, 0)
beat = TABLE(120)
TICKS = 1000
merrwas = MOTION_ERROR <> 0
WHILE TRUE
  IF TABLE(119) = 1 AND TABLE(120) <> 0 AND TABLE(120) = beat THEN
    IF TICKS < 0 AND (NOT IDLE OR TABLE(998) < TABLE(999) OR TABLE(18) <> 0 OR OP(8) = 1) THEN
      RAPIDSTOP(2)
      FOR a = 0 TO 2
        CANCEL(2) AXIS(a)
      NEXT a
      OP(8, 0)
      TABLE(18, 0)
      TABLE(1, 0)
      TABLE(119, 0)
      TABLE(121, 1)
    ENDIF
  ELSE
    beat = TABLE(120)
    TICKS = 1000
  ENDIF
  merr = MOTION_ERROR <> 0
  IF TABLE(119) = 1 THEN
    IF IN(0) = 1 THEN
      TABLE(122, 1)
    ELSEIF merr AND NOT merrwas AND TABLE(122) = 0 THEN
      TABLE(122, 2)
    ENDIF
  ENDIF
  merrwas = merr
  IF TABLE(121) = 1 OR TABLE(122) <> 0 THEN
    RAPIDSTOP(2)
    FOR a = 0 TO 2
      CANCEL(2) AXIS(a)
    NEXT a
    OP(8, 0)
  ENDIF
  IF TABLE(119) = 1 AND TABLE(122) = 0 AND TABLE(998) < TABLE(999) THEN
    k = TABLE(998)
    code = TABLE(1000 + k)
    IF code = 0 THEN
      MOVEABS(TABLE(1001 + k), TABLE(1002 + k), TABLE(1003 + k))
      k = k + 4
    ELSEIF code = 1 THEN
      MOVEABSSP(TABLE(1001 + k), TABLE(1002 + k), TABLE(1003 + k))
      k = k + 4
    ELSEIF code = 10 THEN
      SPEED = TABLE(1001 + k)
      k = k + 2
    ELSE
      MHELICAL(TABLE(1001 + k), TABLE(1002 + k), TABLE(1003 + k), TABLE(1004 + k), TABLE(1005 + k), 0)
      k = k + 7
    ENDIF
    TABLE(998, k)
  ENDIF
  IF TABLE(121) <> 1 AND TABLE(122) = 0 AND TABLE(18) <> 0 AND IDLE THEN
    TABLE(1, 1)
    mcode = TABLE(18)
    IF mcode = 3 THEN
      OP(8, 1)
    ELSEIF mcode = 5 OR mcode = 30 THEN
      OP(8, 0)
    ENDIF
    TABLE(18, 0)
    TABLE(1, 0)
  ENDIF
  TABLE(118, IDLE AND TABLE(18) = 0 AND (TABLE(119) <> 1 OR TABLE(998) >= TABLE(999)))
WEND
