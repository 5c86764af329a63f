import com.ruxo.sales.server.SignatureVerifier;
import com.ruxo.sales.server.check.SignatureCheck;
import com.ruxo.sales.server.nonce.JdbcNonceStore;
import com.ruxo.sales.server.servlet.SignatureFilter;
import java.io.IOException;
import java.nio.file.Paths;
import java.util.EnumSet;
import javax.servlet.DispatcherType;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.FilterHolder;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;
import org.postgresql.ds.PGSimpleDataSource;

/**
 * A Java server of the fleet for the Node tests: Jetty 9.4 on 127.0.0.1 and an ephemeral port,
 * the signature filter over /api/* with a JdbcNonceStore on the given PostgreSQL table, and a
 * servlet that answers "accepted". Arguments: KEY_FILE HOST PORT DATABASE USER PASSWORD TABLE.
 * Prints its port on a line of its own once it serves, and stops when standard input closes.
 */
public final class JettyNonceServer {
    private JettyNonceServer() {}

    public static void main(String[] args) throws Exception {
        final PGSimpleDataSource database = new PGSimpleDataSource();
        database.setServerNames(new String[] {args[1]});
        database.setPortNumbers(new int[] {Integer.parseInt(args[2])});
        database.setDatabaseName(args[3]);
        database.setUser(args[4]);
        database.setPassword(args[5]);
        database.setConnectTimeout(2);
        database.setSocketTimeout(5);
        final JdbcNonceStore nonces = new JdbcNonceStore(database, args[6]);
        final SignatureCheck check = SignatureCheck.builder(SignatureVerifier.fromKeyFile(Paths.get(args[0])))
                .nonceStore(nonces).build();
        check.prepare();
        final Server server = new Server();
        final ServerConnector connector = new ServerConnector(server);
        connector.setHost("127.0.0.1");
        connector.setPort(0);
        server.addConnector(connector);
        final ServletContextHandler context = new ServletContextHandler();
        context.addFilter(new FilterHolder(new SignatureFilter(check)), "/api/*", EnumSet.allOf(DispatcherType.class));
        context.addServlet(new ServletHolder(new HttpServlet() {
            private static final long serialVersionUID = 1L;

            @Override
            protected void service(HttpServletRequest request, HttpServletResponse response) throws IOException {
                response.setContentType("text/plain;charset=US-ASCII");
                response.getWriter().write("accepted");
            }
        }), "/api/*");
        server.setHandler(context);
        server.start();
        System.out.println(connector.getLocalPort());
        System.out.flush();
        while (System.in.read() >= 0) {
            // Serves until the test closes standard input.
        }
        server.stop();
        nonces.close();
    }
}
