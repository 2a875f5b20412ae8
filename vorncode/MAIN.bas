' MAIN: the controller side of the PCB mill. The PC writes move records into the TABLE stream
' (value k in TABLE(1000 + k)) and counts them in TABLE(999); this program executes them and
' counts what it has consumed in TABLE(998). TABLE(119) is 1 while the PC is connected.
' Records: 0 feed move x y z, 1 rapid move x y z, 10 new speed s, 2/3/4 arcs XY/YZ/XZ.
' M-codes: the PC first raises the busy cell TABLE(1) itself, then writes the code into
' TABLE(18). This program takes the request when it comes round to it, carries it out and only
' then clears TABLE(18) and TABLE(1), so the PC's wait for TABLE(1) = 0 cannot end before the
' M-code is done, however late the request is seen. M3 switches the spindle (output 8) on,
' M5 and M30 switch it off.
BASE(0, 1, 2)
TABLE(998, 0)
WHILE TRUE
  IF TABLE(119) = 1 AND TABLE(998) < TABLE(999) THEN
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
  IF TABLE(18) <> 0 AND IDLE THEN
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
  TABLE(118, IDLE AND TABLE(18) = 0)
WEND
