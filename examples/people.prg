* The bundled example of the zeltix shell.  Run it from the repository root:
*
*     build/dev/zeltix examples/people.prg
*
* It makes a table of people in /tmp (zeltix_people.dbf and its index and
* memo files), fills it from examples/people.csv, changes, lists and exports
* it.  SAFETY OFF lets CREATE and COPY TO replace the files of an earlier
* run, so the example can be run again and again.

SET SAFETY OFF
CREATE /tmp/zeltix_people (NAME C(20), CITY C(15), BORN D, KIDS N(2), MEMBER L)
USE /tmp/zeltix_people ALIAS people
APPEND FROM examples/people.csv
? "Records read:", RECCOUNT()

* every member, with the year of birth
LIST NAME, YEAR(BORN) FOR MEMBER

* one more child for everyone born in the 1930s
REPLACE KIDS WITH KIDS + 1 FOR YEAR(BORN) >= 1930 .AND. YEAR(BORN) < 1940
GO TOP
? TRIM(NAME), "was born on", BORN, "in", TRIM(CITY)

* drop the non-members and write what is left to a CSV file
DELETE FOR .NOT. MEMBER
PACK
LIST
COPY TO /tmp/zeltix_people.csv
? "Wrote /tmp/zeltix_people.csv:", RECCOUNT(), "records"
CLOSE ALL
