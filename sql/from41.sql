/* Completes a version-41 replication configuration database made before a target, its tables and its       */
/* sequences were tied to their schema by constraints: without them a table added while another editor       */
/* removed its schema stayed behind, unseen, and came back under a later schema of that number. The editor's */
/* UPGRADE runs this script on a configuration that already has version 41; a database that has the          */
/* constraints passes every step, so the script can be run any number of times.                             */
/* Same line rules as the creation script: statements end with '^', whole-line comments.                     */
SET TERM ^ ;
/* A target, its tables and its sequences belong to their schema: rows whose schema or target is gone were */
/* never read, would come back under a later schema of that number, and would block the constraints.       */
DELETE FROM REPL$SUBSCRIBEDDB T WHERE NOT EXISTS (SELECT 1 FROM REPL$SCHEMATA S WHERE S.REPLNO = T.REPLNO)^
DELETE FROM REPL$RELATIONS R WHERE NOT EXISTS (SELECT 1 FROM REPL$SUBSCRIBEDDB T
    WHERE T.REPLNO = R.REPLNO AND T.DBNO = R.TGTDBNO)^
DELETE FROM REPL$SEQUENCES Q WHERE NOT EXISTS (SELECT 1 FROM REPL$SUBSCRIBEDDB T
    WHERE T.REPLNO = Q.REPLNO AND T.DBNO = Q.TGTDBNO)^
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'FK_REPL$SUBSCRIBEDDB')) THEN
    EXECUTE STATEMENT 'ALTER TABLE REPL$SUBSCRIBEDDB ADD CONSTRAINT FK_REPL$SUBSCRIBEDDB FOREIGN KEY (REPLNO) REFERENCES REPL$SCHEMATA (REPLNO) ON DELETE CASCADE';
END^
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'FK_REPL$RELATIONS')) THEN
    EXECUTE STATEMENT 'ALTER TABLE REPL$RELATIONS ADD CONSTRAINT FK_REPL$RELATIONS FOREIGN KEY (REPLNO, TGTDBNO) REFERENCES REPL$SUBSCRIBEDDB (REPLNO, DBNO) ON DELETE CASCADE';
END^
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'FK_REPL$SEQUENCES')) THEN
    EXECUTE STATEMENT 'ALTER TABLE REPL$SEQUENCES ADD CONSTRAINT FK_REPL$SEQUENCES FOREIGN KEY (REPLNO, TGTDBNO) REFERENCES REPL$SUBSCRIBEDDB (REPLNO, DBNO) ON DELETE CASCADE';
END^

/* Two editors registering one name at once each saw it free: the name is made unique by a constraint. A */
/* configuration that holds such a pair already keeps it (the editor refuses the name for new rows) rather  */
/* than stopping the upgrade; removing one of the pair and upgrading again adds the constraint.            */
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'UQ_REPL$DATABASES_DBNAME')
      AND NOT EXISTS (SELECT DBNAME FROM REPL$DATABASES WHERE DBNAME IS NOT NULL GROUP BY DBNAME HAVING COUNT(*) > 1)) THEN
    EXECUTE STATEMENT 'ALTER TABLE REPL$DATABASES ADD CONSTRAINT UQ_REPL$DATABASES_DBNAME UNIQUE (DBNAME)';
END^

SET TERM ; ^
