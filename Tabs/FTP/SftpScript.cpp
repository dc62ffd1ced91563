#include "SftpScript.h"

namespace {

// Control characters keep their meaning through Tcl's backslash forms.
bool appendControl(QString& out, QChar c)
{
    switch (c.unicode()) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
    }
}

// Every wait for sftp: its prompt ends the wait; a lost connection, a refused
// login or a silent server end the script at once.
const char* const kProcs = R"TCL(proc await {phase} {
    global failed
    expect {
        -re {: (No such file or directory|Permission denied|Failure|Operation unsupported|Bad message)\r|(^|\n)(Couldn't|Can't|Cannot) } {
            # An existing folder makes mkdir fail harmlessly; a folder that
            # cannot be entered would send the photos elsewhere.
            if {$phase eq "cd"} { exit 2 }
            if {$phase ne "mkdir"} { set failed 1 }
            exp_continue
        }
        -nocase "password:" { exit 3 }
        "sftp>" {}
        timeout { exit 5 }
        eof { exit 6 }
    }
}
)TCL";

}  // namespace

QString SftpScript::sftpQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out;
}

QString SftpScript::tclQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (appendControl(out, c))
            continue;
        if (QStringLiteral("\\\"[]${}").contains(c))
            out += '\\';
        out += c;
    }
    return out;
}

QString SftpScript::tclWord(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (appendControl(out, c))
            continue;
        // A backslash before any punctuation or blank stands for the
        // character itself in Tcl; letters and digits stay bare because
        // some of them form escapes.
        if (c.unicode() < 128 && !c.isLetterOrNumber())
            out += '\\';
        out += c;
    }
    return out;
}

QString SftpScript::text(const Settings& s, const QStringList& paths)
{
    QString portOption = s.port.isEmpty() ? QString() : QString("-oPort=%1 ").arg(tclWord(s.port));
    QString options = "-oStrictHostKeyChecking=accept-new ";
    if (!s.knownHostsFile.isEmpty())
        options += "-oUserKnownHostsFile=" + tclWord(s.knownHostsFile) + " ";

    QString script;
    script += "#!/usr/bin/expect\n";
    script += "set timeout 6000\n";
    script += "set failed 0\n";
    script += kProcs;
    // "--" keeps a user name that starts with "-" from being read as an option.
    script += QString("spawn sftp %1%2-- %3@%4\n").arg(options, portOption, tclWord(s.user), tclWord(s.server));
    // Password authentication asks "user@host's password:", keyboard-interactive
    // "Password:"; a second prompt means the first answer was refused.
    script += "expect {\n"
              "    -nocase \"password:\" { send -- \"" + tclQuoted(s.password) + "\\r\" }\n"
              "    \"Permission denied\" { exit 3 }\n"
              "    \"Host key verification failed\" { exit 4 }\n"
              "    \"(yes/no\" { exit 4 }\n"
              "    \"sftp>\" { send -- \"\\n\" }\n"
              "    timeout { exit 5 }\n"
              "    eof { exit 6 }\n"
              "}\n";
    const QString folder = tclQuoted(sftpQuoted(s.folder));
    script += "await login\n";
    script += "send -- \"mkdir '" + folder + "'\\n\"\n";
    script += "await mkdir\n";
    script += "send -- \"cd '" + folder + "'\\n\"\n";
    bool first = true;
    for (const QString& path : paths) {
        script += first ? "await cd\n" : "await put\n";
        first = false;
        script += "send -- \"put '" + tclQuoted(sftpQuoted(path)) + "'\\n\"\n";
    }
    // The last put is complete only when sftp prompts again; leaving earlier
    // would take sftp down in the middle of it.
    script += first ? "await cd\n" : "await put\n";
    script += "send -- \"bye\\n\"\n"
              "expect eof\n"
              "set result [wait]\n"
              "if {$failed} { exit 2 }\n"
              "if {[llength $result] > 4} { exit 6 }\n"
              "exit [lindex $result 3]\n";
    return script;
}
