PARAMETERS a, b
x = 1
IF a = "y"
  DO CASE
  CASE x > 1
    ? 1
  OTHERWISE
    DO WHILE x < 3
      x = x + 1
      IF x = 2
        LOOP
      ENDIF
      EXIT
    ENDDO
  ENDCASE
ELSEIF b
  FOR i = 1 TO 3 STEP 2
    ?? i
  NEXT
ELSE
  SCAN FOR N > 1 WHILE .T.
    REPLACE N WITH f(N)
  ENDSCAN
ENDIF
DO p WITH x, "s"
RETURN
PROCEDURE p
PARAMETERS u, v
PRIVATE w
STORE u TO w
RETURN
FUNCTION f(n)
RETURN n * 2
