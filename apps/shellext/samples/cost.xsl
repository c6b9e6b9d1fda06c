<?xml version="1.0" encoding="UTF-8"?>
<!-- A small page template for "data" records: <cost title="..."> with optional
     <item name="..." qty="..." unit="..."/> rows. The README's example stores it
     on korvane-cloud as "template/cost.xsl". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="UTF-8"/>
<xsl:template match="/cost">
<html>
<head><meta charset="UTF-8"/><title><xsl:value-of select="@title"/></title></head>
<body style="font-family: sans-serif; margin: 16px">
<h2><xsl:value-of select="@title"/></h2>
<xsl:choose>
<xsl:when test="item">
<table border="1" cellspacing="0" cellpadding="4">
<tr><th>项目</th><th>数量</th><th>单位</th></tr>
<xsl:for-each select="item">
<tr><td><xsl:value-of select="@name"/></td><td align="right"><xsl:value-of select="@qty"/></td><td><xsl:value-of select="@unit"/></td></tr>
</xsl:for-each>
</table>
</xsl:when>
<xsl:otherwise><p>（无明细）</p></xsl:otherwise>
</xsl:choose>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
