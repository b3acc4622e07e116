-- Schema of the shared store on a PostgreSQL server: the tables and columns of recipe.sql.
-- Texts compare byte by byte (COLLATE "C"), as they do in recipe.db, so that the list sorts the
-- same on both. Every statement may run again on a database that has it already.

CREATE TABLE IF NOT EXISTS TRecipe (
    ReceiveDate     TEXT COLLATE "C" NOT NULL,
    No              INTEGER NOT NULL,
    ReceiveTime     TEXT COLLATE "C",
    HospitalName    TEXT COLLATE "C",
    ArrivalTimeFlag TEXT COLLATE "C",
    RecipeCount     INTEGER,
    GenericFlag     TEXT COLLATE "C",
    PrintFlag       TEXT COLLATE "C",
    StatusFlag      TEXT COLLATE "C",
    ImageSpinStatus TEXT COLLATE "C",
    MessageId       TEXT COLLATE "C",
    FromAddress     TEXT COLLATE "C",
    SenderAuth      TEXT COLLATE "C",
    SenderFlag      TEXT COLLATE "C",
    PRIMARY KEY (ReceiveDate, No)
);

CREATE INDEX IF NOT EXISTS IX_TRecipe_MessageId ON TRecipe (MessageId);

-- Pages go with their prescription: a row of TRecipe is never without them, nor they without it.
CREATE TABLE IF NOT EXISTS TRecipeImage (
    ReceiveDate TEXT COLLATE "C" NOT NULL,
    No          INTEGER NOT NULL,
    PageNo      INTEGER NOT NULL,
    FileName    TEXT COLLATE "C",
    RecipeImage BYTEA,
    PRIMARY KEY (ReceiveDate, No, PageNo)
);
-- Scanned pages come compressed (JPEG, PNG, fax TIFF, PDF): trying to compress them again
-- costs the server time on every insert and gains nothing.
ALTER TABLE TRecipeImage ALTER COLUMN RecipeImage SET STORAGE EXTERNAL;

CREATE TABLE IF NOT EXISTS TKnownSender (
    HospitalName TEXT COLLATE "C" NOT NULL,
    FromAddress  TEXT COLLATE "C" NOT NULL,
    RegisterDate TEXT COLLATE "C",
    PRIMARY KEY (HospitalName, FromAddress)
);

-- One row per mail ever stored. Its key is what keeps two counters that take the same mail at
-- once from storing it twice: the second one's transaction fails and stores nothing.
CREATE TABLE IF NOT EXISTS TReceivedMessage (
    MessageId   TEXT COLLATE "C" PRIMARY KEY,
    ReceiveDate TEXT COLLATE "C"
);

-- Mails without a date, and when a reception first saw each: such a mail stays on the server for
-- the retention period from then. Rows older than the longer of the two retention periods go.
CREATE TABLE IF NOT EXISTS TUndatedMail (
    MessageId TEXT COLLATE "C" PRIMARY KEY,
    FirstSeen TEXT COLLATE "C"
);

CREATE TABLE IF NOT EXISTS XConfig (
    EMail               TEXT,
    Pop3Server          TEXT,
    Pop3Protocol        TEXT,
    Pop3PortNo          INTEGER,
    UserId              TEXT,
    Password            TEXT,
    MailLeaveFlag       TEXT,
    MailExpireDays      INTEGER,
    MailReceiveInterval INTEGER,
    AutoPrintFlag       TEXT,
    OutputPrinterName   TEXT,
    AutoDisplayFlag     TEXT,
    AutoProcessFlag     TEXT,
    ImageSpinFlag       TEXT,
    DataExpireDays      INTEGER
);

CREATE TABLE IF NOT EXISTS XOAuth (
    AuthMethod   TEXT,
    Provider     TEXT,
    Tenant       TEXT,
    AuthorizeUrl TEXT,
    TokenUrl     TEXT,
    Scope        TEXT,
    ClientId     TEXT,
    ClientSecret TEXT,
    RefreshToken TEXT
);

CREATE TABLE IF NOT EXISTS XSenderCheck (
    Provider             TEXT,
    AuthservId           TEXT,
    HoldUnconfirmedPrint TEXT
);

CREATE TABLE IF NOT EXISTS XImap (
    Folder TEXT
);

-- Every counter's window listens on "trecipe_changed" and shows what another counter stored or
-- changed. The notice goes out with the commit of the change, whichever program made it; it
-- names the row, and the counter whose session made it (empty for a program that does not say).
-- A notice that is too long would fail the change itself, hence the cut texts.
CREATE OR REPLACE FUNCTION NotifyRecipeChanged() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND OLD IS NOT DISTINCT FROM NEW THEN
        RETURN NULL;
    END IF;
    PERFORM pg_notify('trecipe_changed',
                      left(TG_OP, 1) || ' ' || NEW.No || ' '
                      || left(coalesce(current_setting('pelloranti.counter', true), ''), 64)
                      || ' ' || left(NEW.ReceiveDate, 64));
    RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER TRecipeChanged AFTER INSERT OR UPDATE ON TRecipe
    FOR EACH ROW EXECUTE FUNCTION NotifyRecipeChanged();

-- What each counter keeps for itself, by its name ([Database] Counter=, or its host name): its
-- printer, what it does with the prescriptions it takes, and the mailbox's secrets as its own
-- keyring or key file keeps them (no other counter could open them). The shared rows above hold
-- the rest; their secret columns hold only a mark that each counter keeps its own.
CREATE TABLE IF NOT EXISTS XCounterConfig (
    Counter           TEXT PRIMARY KEY,
    OutputPrinterName TEXT,
    AutoPrintFlag     TEXT,
    AutoDisplayFlag   TEXT,
    ImageSpinFlag     TEXT,
    Password          TEXT,
    ClientSecret      TEXT,
    RefreshToken      TEXT
);
