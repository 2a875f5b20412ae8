' MAIN: the controller side of the PCB mill. The PC writes move records into the TABLE stream
' (value k in TABLE(1000 + k)) and counts them in TABLE(999); this program executes them and
' counts what it has consumed in TABLE(998). TABLE(119) is 1 while the PC is connected.
' Records: 0 feed move x y z, 1 rapid move x y z, 10 new speed s, 2/3/4 arcs XY/YZ/XZ.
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
  TABLE(118, IDLE)
WEND
