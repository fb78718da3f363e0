USE people VIA ZELTIX; INDEX ON UPPER(NAME)+DTOS(BORN) TAG nb OF extra FOR QTY > 0 UNIQUE
SET ORDER TO TAG nb OF extra
REPLACE ALL QTY WITH QTY*2, NAME WITH "x;y" FOR .NOT. DELETED()
* a comment
? [a], "b", (1 +;
 2) && note
COPY TO "../out dir/x.csv" FOR OK
