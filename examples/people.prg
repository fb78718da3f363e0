* The bundled example of the zeltix shell.  Run it from the repository root:
*
*     build/dev/zeltix examples/people.prg
*
* It makes a table of people in /tmp (zeltix_people.dbf with its index
* zeltix_people.mdx and memo file zeltix_people.dbt), fills it from
* examples/people.csv, indexes it, changes, lists, seeks and exports it.
* SAFETY OFF lets CREATE and COPY TO replace the files of an earlier run, so
* the example can be run again and again.  Afterwards
*
*     build/dev/zeltix check /tmp/zeltix_people.dbf
*
* compares every index entry with the table.

SET SAFETY OFF
CREATE /tmp/zeltix_people (NAME C(20), CITY C(15), BORN D, KIDS N(2), MEMBER L, NOTES M)
USE /tmp/zeltix_people ALIAS people
APPEND FROM examples/people.csv
? "Records read:", RECCOUNT()

* two orders in the production index, kept current from here on
INDEX ON BORN TAG BORN
INDEX ON UPPER(NAME) TAG NAME
REPLACE NOTES WITH "Wrote the first published program." FOR NAME = "Ada"

* every member, by name, with the year of birth
LIST NAME, YEAR(BORN) FOR MEMBER

* one more child for everyone born in the 1930s
REPLACE KIDS WITH KIDS + 1 FOR YEAR(BORN) >= 1930 .AND. YEAR(BORN) < 1940

* the oldest first
SET ORDER TO TAG BORN
GO TOP
? TRIM(NAME), "was born on", BORN, "in", TRIM(CITY) + ":", TRIM(NOTES)

* a key found in the name order
SET ORDER TO TAG NAME
SEEK "GRACE"
? FOUND(), TRIM(NAME), KIDS

* drop the non-members and write what is left to a CSV file
DELETE FOR .NOT. MEMBER
PACK
LIST NAME, CITY, BORN, KIDS
COPY TO /tmp/zeltix_people.csv
? "Wrote /tmp/zeltix_people.csv:", RECCOUNT(), "records"
CLOSE ALL
