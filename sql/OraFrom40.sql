/* Brings a version-40 replication configuration kept in Oracle to version 41.                               */
/* Version 41 keeps the scrambled passwords as bytes in RAW columns, and added the foreign-key behaviour      */
/* (globally and per table), the extra parameters of a database and the replicated sequences. The editor      */
/* runs this script, then copies the passwords into the new columns, drops the old ones and only then sets    */
/* VERSION to 41, so that an upgrade stopped half-way can simply be run again: a column or table that the     */
/* stopped run already added is passed over.                                                                  */
/* Run by the editor's UPGRADE, not by SQL*Plus; same line rules as the creation script: statements end with */
/* '^', whole-line comments. The password columns take the old passwords of up to 50 bytes unchanged.        */
SET TERM ^ ;

ALTER TABLE REPL$DATABASES ADD ADMINPASSWD RAW(53)^
ALTER TABLE REPL$SCHEMATA ADD PASSWD RAW(50)^
ALTER TABLE REPL$SUBSCRIBEDDB ADD PASSWD RAW(50)^

ALTER TABLE REPL$CONFIG ADD FKBEHAVIOR NUMBER(10) DEFAULT 0 NOT NULL^
ALTER TABLE REPL$DATABASES ADD MOREPARAMS CLOB^
ALTER TABLE REPL$RELATIONS ADD FKBEHAVIOR NUMBER(10) DEFAULT -1^

CREATE TABLE REPL$SEQUENCES (
  SEQNO              NUMBER(10) NOT NULL,
  REPLNO             NUMBER(10) NOT NULL,
  TGTDBNO            NUMBER(10) NOT NULL,
  SOURCESCHEMA       VARCHAR2(100 BYTE),
  SOURCENAME         VARCHAR2(100 BYTE),
  TARGETSCHEMA       VARCHAR2(100 BYTE),
  TARGETNAME         VARCHAR2(100 BYTE),
  CONSTRAINT PK_REPL$SEQUENCES PRIMARY KEY (SEQNO)
  )^

SET TERM ; ^
