* The bundled example of the zeltix shell: a table of people with a memo
* field, filled from people.csv, indexed on two keys, listed, changed, sought
* and written out again.  Each step prints a caption, then what it shows.
*
* It reads people.csv from its own folder, whatever the current one, and
* writes its files into the current folder:
*
*     people.dbf           the table
*     people.dbt           its memo file (the NOTES field)
*     people.mdx           its production index, with the tags BORN and NAME
*     people_members.csv   the members, written out at the end
*
* `./quickstart example` runs it in build/example/people/, and
* `../zeltix check people.dbf` there checks every index entry against the
* table.  SET SAFETY OFF lets CREATE and COPY TO replace the files of an
* earlier run, so the program can be run again and again.

SET SAFETY OFF
CREATE people (NAME C(20), CITY C(15), BORN D, KIDS N(2), MEMBER L, NOTES M)
USE people
here = LEFT(_PROGRAM, RAT("/", _PROGRAM))
csv = here + "people.csv"
APPEND FROM &csv
? "1. people.csv read into people.dbf:", RECCOUNT(), "records"

* two tags in the production index, people.mdx, kept current from here on
INDEX ON BORN TAG BORN
INDEX ON UPPER(NAME) TAG NAME
REPLACE NOTES WITH "Wrote the first published program." FOR NAME = "Ada"
?
? "2. The members in name order (tag NAME), with the year they were born:"
LIST NAME, YEAR(BORN) FOR MEMBER

* a change the index follows
REPLACE KIDS WITH KIDS + 1 FOR YEAR(BORN) >= 1930 .AND. YEAR(BORN) < 1940
?
? "3. The oldest first (tag BORN), with her memo:"
SET ORDER TO TAG BORN
GO TOP
? TRIM(NAME), "was born on", BORN, "in", TRIM(CITY) + ":", TRIM(NOTES)

?
? "4. SEEK 'GRACE' in tag NAME: found, name, children:"
SET ORDER TO TAG NAME
SEEK "GRACE"
? FOUND(), TRIM(NAME), KIDS

?
? "5. The members alone, after DELETE and PACK (those born in the 1930s have a child more):"
DELETE FOR .NOT. MEMBER
PACK
LIST NAME, CITY, BORN, KIDS

COPY TO people_members.csv
?
? "6. Written to people_members.csv:", RECCOUNT(), "records"
CLOSE ALL
