/* Removes every object of a replication configuration kept in Oracle.                                       */
/* Run by the editor (CLEAR, DROP), not by SQL*Plus: statements end with '^', whole-line comments. Run       */
/* silently, a DROP of a table or sequence that is not there does not stop the script.                       */
SET TERM ^ ;

DROP TABLE REPL$FIELDS^
DROP TABLE REPL$RELATIONS^
DROP TABLE REPL$SEQUENCES^
DROP TABLE REPL$SUBSCRIBEDDB^
DROP TABLE REPL$SCHEMATA^
DROP TABLE REPL$DATABASES^
DROP TABLE REPL$SCHEDULE^
DROP TABLE REPL$KEYWORDS^
DROP TABLE REPL$CONFIG^

DROP SEQUENCE REPL$DBGEN^
DROP SEQUENCE REPL$GEN^
DROP SEQUENCE REPL$RELATIONGEN^
DROP SEQUENCE REPL$SCHED_GEN^

SET TERM ; ^
