#pragma once
// A file system of a few kilobytes of its own (tmpfs in a temporary
// folder), to see what a program does when the disk fills. Mounting needs
// root; a test skips without it and fails when root cannot mount.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace testfs {

class SmallFs
{
  public:
    explicit SmallFs(int bytes)
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            m_error = QStringLiteral("mount -t tmpfs -o %1 %2: %3")
                          .arg(QString::fromLatin1(options), m_dir.path(),
                               QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallFs()
    {
        if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallFs(const SmallFs &) = delete;
    SmallFs &operator=(const SmallFs &) = delete;

    static bool CanMount() { return ::geteuid() == 0; }
    bool mounted() const { return m_mounted; }
    const QString &error() const { return m_error; }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

} // namespace testfs
