import java.io.FileInputStream;
import java.io.InputStream;
import java.security.MessageDigest;
import java.util.HexFormat;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

/**
 * Reads each archive named on the command line with java.util.zip.ZipInputStream,
 * which walks the local headers from the first byte on, as a streaming reader
 * does. Prints "archive\tname\tsha-256 of the content" per entry it reads, then
 * "archive\tERROR\tmessage" if it stops on an error. Always exits 0 once every
 * archive has been tried.
 */
public final class StreamZip {
    public static void main(String[] args) throws Exception {
        for (String path : args) {
            try (InputStream file = new FileInputStream(path); ZipInputStream zip = new ZipInputStream(file)) {
                ZipEntry entry;
                while ((entry = zip.getNextEntry()) != null) {
                    byte[] data = zip.readAllBytes();
                    String digest = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(data));
                    System.out.println(path + "\t" + entry.getName() + "\t" + digest);
                }
            } catch (Exception e) {
                System.out.println(path + "\tERROR\t" + e);
            }
        }
    }
}
