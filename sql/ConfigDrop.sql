/* Removes every object of a replication configuration database.                                            */
/* Dependants go first: the procedure, then the field tables that refer to their table, then the rest.       */
/* Run silently, a DROP of an object that is not there does not stop the script.                             */
SET TERM ^ ;

DROP PROCEDURE REPL$NOTIFY^

DROP TABLE REPL$KEYFIELDS^
DROP TABLE REPL$DATAFIELDS^
DROP TABLE REPL$RELATIONS^
DROP TABLE REPL$SEQUENCES^
DROP TABLE REPL$SUBSCRIBEDDB^
DROP TABLE REPL$SCHEMATA^
DROP TABLE REPL$DATABASES^
DROP TABLE REPL$SCHEDULE^
DROP TABLE REPL$KEYWORDS^
DROP TABLE REPL$CONFIG^

DROP GENERATOR REPL$DBGEN^
DROP GENERATOR REPL$GEN^
DROP GENERATOR REPL$RELATIONGEN^
DROP GENERATOR REPL$SCHED_GEN^

SET TERM ; ^
