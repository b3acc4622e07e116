-- Schema of the shipped database recipe.db. Dates and times are fixed-width texts
-- ("yyyy/MM/dd", "hh:mm:ss"), so text order is time order.

CREATE TABLE TRecipe (
    ReceiveDate     TEXT    NOT NULL,
    No              INTEGER NOT NULL,
    ReceiveTime     TEXT,
    HospitalName    TEXT,
    ArrivalTimeFlag TEXT,
    RecipeCount     INTEGER,
    GenericFlag     TEXT,
    PrintFlag       TEXT,
    StatusFlag      TEXT,
    ImageSpinStatus TEXT,
    MessageId       TEXT,
    FromAddress     TEXT,
    SenderAuth      TEXT,
    SenderFlag      TEXT,
    PRIMARY KEY (ReceiveDate, No)
);

CREATE INDEX IX_TRecipe_MessageId ON TRecipe (MessageId);

CREATE TABLE TRecipeImage (
    ReceiveDate TEXT    NOT NULL,
    No          INTEGER NOT NULL,
    PageNo      INTEGER NOT NULL,
    FileName    TEXT,
    RecipeImage BLOB,
    PRIMARY KEY (ReceiveDate, No, PageNo)
);

-- The addresses each hospital name is known to send from. A prescription whose From address
-- is not one of its hospital's is marked 未確認 (TRecipe.SenderFlag "2"; "3" when the
-- receiving server's results do not vouch for it, "1" confirmed, empty before the check).
CREATE TABLE TKnownSender (
    HospitalName TEXT NOT NULL,
    FromAddress  TEXT NOT NULL,
    RegisterDate TEXT,
    PRIMARY KEY (HospitalName, FromAddress)
);

-- Message-ID of every prescription ever stored. The purge of old prescriptions leaves it, so
-- a mail still on the server is never taken (nor printed) a second time.
CREATE TABLE TReceivedMessage (
    MessageId   TEXT PRIMARY KEY,
    ReceiveDate TEXT
);

-- Mails without a date, and when a reception first saw each: such a mail stays on the server for
-- the retention period from then. Rows older than the longer of the two retention periods go.
CREATE TABLE TUndatedMail (
    MessageId TEXT PRIMARY KEY,
    FirstSeen TEXT
);

CREATE TABLE XConfig (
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

-- How the program signs in to the mailbox: one row beside XConfig's. AuthMethod "0" password,
-- "1" OAuth2; Provider "0" Microsoft 365, "1" Google, "2" other. ClientSecret and RefreshToken
-- are sealed as the password is ("ENC1:").
CREATE TABLE XOAuth (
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

-- The sender check: one row beside XConfig's. Provider as in XOAuth; AuthservId names the
-- server whose Authentication-Results count (empty: none); HoldUnconfirmedPrint "1" keeps
-- unconfirmed prescriptions from printing automatically.
CREATE TABLE XSenderCheck (
    Provider             TEXT,
    AuthservId           TEXT,
    HoldUnconfirmedPrint TEXT
);
