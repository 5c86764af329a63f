package com.ruxo.sales.http;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.parsers.ParserConfigurationException;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;
import org.xml.sax.SAXException;

/**
 * The code blocks of the guides (docs/*.md, the folder named by the system property {@code
 * ruxo.docsDir}), each with the marker comment on the line before it, which says which test runs
 * it:
 *
 * <ul>
 *   <li>{@value #COMPILED}: a whole Java source file, compiled (and run) by {@code DocSamplesTest};
 *   <li>{@value #AS_TEXT}...: Java that the tests cannot compile (the marker says why);
 *   <li>{@value #WEB_XML}: a whole web.xml, deployed on Jetty by {@code DocSamplesTest};
 *   <li>{@value #JNDI_WEB_XML} and {@value #JNDI_CONTEXT_XML}: a whole web.xml and context.xml,
 *       deployed on Tomcat with a PostgreSQL by {@code JndiNonceStoreTest}.
 * </ul>
 */
final class GuideSamples {
    static final String COMPILED = "compiled sample";
    static final String AS_TEXT = "sample as text, not compiled";
    static final String WEB_XML = "web.xml sample";
    static final String JNDI_WEB_XML = "web.xml sample, JNDI";
    static final String JNDI_CONTEXT_XML = "context.xml sample, JNDI";

    /** A fenced block at the start of a line, and the marker comment on the line before it, if any. */
    private static final Pattern BLOCK =
            Pattern.compile("(?m)(?:^<!-- ([^\\n]*?) -->\\n)?^```(\\w*)\\n(.*?)^```$", Pattern.DOTALL);

    /** One block: the guide it is in, its marker (empty when it has none), language and text. */
    static final class Sample {
        final String guide;
        final String marker;
        final String language;
        final String text;

        Sample(String guide, String marker, String language, String text) {
            this.guide = guide;
            this.marker = marker;
            this.language = language;
            this.text = text;
        }

        /** The root element of an xml sample, a whole file (parsed namespace-aware). */
        Element root() throws IOException {
            final DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
            factory.setNamespaceAware(true);
            try {
                return factory.newDocumentBuilder()
                        .parse(new ByteArrayInputStream(text.getBytes(StandardCharsets.UTF_8)))
                        .getDocumentElement();
            } catch (ParserConfigurationException | SAXException e) {
                throw new IOException(this + " is not a whole XML file: " + e.getMessage(), e);
            }
        }

        @Override
        public String toString() {
            return guide + ": the " + language + " block marked \"" + marker + "\"";
        }
    }

    /** The filter's init-parameters that a web.xml declares, by name, in order. */
    static Map<String, String> initParameters(Element webApp) {
        final Map<String, String> out = new LinkedHashMap<>();
        final NodeList params = webApp.getElementsByTagName("init-param");
        for (int i = 0; i < params.getLength(); ++i) {
            final Element p = (Element) params.item(i);
            out.put(p.getElementsByTagName("param-name").item(0).getTextContent().trim(),
                    p.getElementsByTagName("param-value").item(0).getTextContent().trim());
        }
        return out;
    }

    private GuideSamples() {}

    static Path docs() {
        final String dir = System.getProperty("ruxo.docsDir");
        if (dir == null) throw new IllegalStateException("set -Druxo.docsDir to the guides' folder");
        return Paths.get(dir);
    }

    /** Every block of every guide, guide by guide in name order, each in the order of its guide. */
    static List<Sample> all() throws IOException {
        final List<Path> guides = new ArrayList<>();
        try (DirectoryStream<Path> found = Files.newDirectoryStream(docs(), "*.md")) {
            for (Path guide : found) guides.add(guide);
        }
        guides.sort(null);
        final List<Sample> out = new ArrayList<>();
        for (Path guide : guides) {
            final Matcher m = BLOCK.matcher(Files.readString(guide));
            while (m.find()) {
                out.add(new Sample(guide.getFileName().toString(), m.group(1) == null ? "" : m.group(1),
                        m.group(2), m.group(3)));
            }
        }
        return out;
    }

    /** The blocks with exactly this marker, in every guide. */
    static List<Sample> marked(String marker) throws IOException {
        final List<Sample> out = new ArrayList<>();
        for (Sample s : all()) {
            if (s.marker.equals(marker)) out.add(s);
        }
        return out;
    }

    /** The one block with this marker; fails unless there is exactly one. */
    static Sample theOne(String marker) throws IOException {
        final List<Sample> found = marked(marker);
        if (found.size() != 1) {
            throw new AssertionError("the guides hold " + found.size() + " blocks marked \"" + marker + "\"");
        }
        return found.get(0);
    }
}
