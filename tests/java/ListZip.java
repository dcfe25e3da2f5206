import java.io.InputStream;
import java.security.MessageDigest;
import java.util.Enumeration;
import java.util.HexFormat;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Opens each archive named on the command line with java.util.zip.ZipFile and
 * reads every entry in full. Prints "archive\tname\tsha-256 of the content" per
 * entry ("unsupported method N" for a compression that ZipFile cannot undo), or
 * "archive\tERROR\tmessage" when the archive cannot be opened or an entry's
 * content disagrees with its CRC-32 or size. Always exits 0 once every archive
 * has been tried.
 */
public final class ListZip {
    public static void main(String[] args) throws Exception {
        for (String path : args) {
            try (ZipFile zip = new ZipFile(path)) {
                Enumeration<? extends ZipEntry> entries = zip.entries();
                while (entries.hasMoreElements()) {
                    ZipEntry entry = entries.nextElement();
                    if (entry.getMethod() != ZipEntry.STORED && entry.getMethod() != ZipEntry.DEFLATED) {
                        System.out.println(path + "\t" + entry.getName() + "\tunsupported method " + entry.getMethod());
                        continue;
                    }
                    byte[] data;
                    try (InputStream in = zip.getInputStream(entry)) {
                        data = in.readAllBytes();
                    }
                    CRC32 crc = new CRC32();
                    crc.update(data);
                    if (entry.getCrc() != -1 && entry.getCrc() != crc.getValue()) {
                        throw new java.util.zip.ZipException(entry.getName() + ": CRC-32 mismatch");
                    }
                    if (entry.getSize() != -1 && entry.getSize() != data.length) {
                        throw new java.util.zip.ZipException(entry.getName() + ": size mismatch");
                    }
                    String digest = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(data));
                    System.out.println(path + "\t" + entry.getName() + "\t" + digest);
                }
            } catch (Exception e) {
                System.out.println(path + "\tERROR\t" + e);
            }
        }
    }
}
