* Month-end report: the sales of one month, totalled per city, from the
* tables sales.dbf and customers.dbf that lie beside this program.
*
*   zeltix examples/monthend/monthend.prg WORK [YYYY-MM]
*
* WORK is a folder the program may write in: it copies the two tables
* there and indexes the copies.  It writes nothing anywhere else.  The
* month is 2026-12 unless another is given.
PARAMETERS work, month
IF VALTYPE(work) <> "C"
  ? "usage: zeltix monthend.prg WORK [YYYY-MM]"
  RETURN
ENDIF
IF VALTYPE(month) <> "C"
  month = "2026-12"
ENDIF
ym = LEFT(month, 4) + SUBSTR(month, 6, 2)
here = LEFT(_PROGRAM, RAT("/", _PROGRAM))

* The bundled tables are read only; the copies get the orders.
DO copyin WITH "customers"
DO copyin WITH "sales"
SELECT 1
copy = work + "/customers"
USE &copy
INDEX ON CUST TAG CUST
SELECT 2
copy = work + "/sales"
USE &copy
INDEX ON CITY + DTOS(DAY) TAG CITY

? "Month-end report for " + month
?
? "City          Sales       Amount"
STORE 0 TO n, total, citysales, cityamount
lastcity = ""
SCAN FOR LEFT(DTOS(DAY), 6) = ym
  IF .NOT. (TRIM(CITY) == lastcity)
    IF citysales > 0
      DO cityline WITH lastcity, citysales, cityamount
    ENDIF
    lastcity = TRIM(CITY)
    STORE 0 TO citysales, cityamount
  ENDIF
  citysales = citysales + 1
  cityamount = cityamount + AMT
  n = n + 1
  total = total + AMT
ENDSCAN
IF citysales > 0
  DO cityline WITH lastcity, citysales, cityamount
ENDIF
DO cityline WITH "Total", n, total

?
SET ORDER TO
COUNT FOR LEFT(DTOS(DAY), 6) = ym .AND. AMT >= 500 TO big
? "Sales of 500.00 and more:", LTRIM(STR(big))
* Each sale's customer follows it through the relation on CUST.
SET RELATION TO CUST INTO customers
SCAN FOR LEFT(DTOS(DAY), 6) = ym .AND. AMT >= 500
  ? DAY, PADR(CITY, 10), PADR(customers->NAME, 16), STR(AMT, 9, 2)
ENDSCAN
CLOSE ALL
RETURN

* Copies the bundled table name into the work folder.
PROCEDURE copyin
PARAMETERS name
from = here + name
copy = work + "/" + name
USE &from READONLY VIA DBF
COPY TO &copy
USE

* One line of the table of cities.  The sales table has a field CITY,
* which wins over the parameter of that name: M->city is the parameter.
PROCEDURE cityline
PARAMETERS city, count, amount
? PADR(M->city, 12), STR(count, 6), STR(amount, 12, 2)
