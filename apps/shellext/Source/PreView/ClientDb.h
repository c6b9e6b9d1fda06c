// One query on the client's index "FileIndexs.db", opened for that query
// alone and closed again: the preview reads the database only now and then,
// and must not hold it open beside the client.
#pragma once

#include <QString>

// The folder the registry value "Current" names, with "FileIndexs.db"; empty
// when there is no such value or no such file.
QString ClientDbFileName();

// The first column of the first row of sql with its one parameter bound;
// found tells whether there was a row. Raises on a database error; answers
// empty (found false) when there is no database.
QString ClientDbQuery(const char* sql, const QString& param, bool* found = nullptr);

// The value of a key of table UserEnv; empty when it cannot be read.
QString ClientUserEnv(const QString& Key);
