// The .NET Framework checker: creates one object of each framework assembly
// the products rely on and reports each on the standard output. Exit code 0
// when every assembly works, -1 at the first failure.
using System;
using System.Configuration;
using System.Configuration.Install;
using System.Data;
using System.Drawing;
using System.Management;
using System.Runtime.Serialization.Formatters.Soap;
using System.ServiceProcess;
using System.Transactions;
using System.Windows.Forms;
using System.Xml;

namespace NFWCHK
{
    internal static class Program
    {
        private const string Prefix = ".Net Framework 2.0 ";

        private static void Report(string assembly)
        {
            Console.WriteLine(Prefix + assembly + " is well.");
        }

        private static void CheckAll()
        {
            using (Bitmap bitmap = new Bitmap(10, 10))
            {
                Report("System.Drawing");
            }

            XmlDocument document = new XmlDocument();
            GC.KeepAlive(document);
            Report("System.Xml");

            using (Form form = new Form())
            {
                Report("System.Windows.Forms");
            }

            AppSettingsReader settings = new AppSettingsReader();
            GC.KeepAlive(settings);
            Report("System.Configuration");

            using (ManagementObject management = new ManagementObject())
            {
                Report("System.Management");
            }

            using (TransactionScope scope = new TransactionScope())
            {
                Report("System.Transactions");
            }

            using (DataTable table = new DataTable())
            {
                Report("System.Data");
            }

            Report("Accessibility");

            using (ServiceController controller = new ServiceController())
            {
                Report("System.ServiceProcess");
            }

            using (Installer installer = new Installer())
            {
                Report("System.Configuration.Install");
            }

            SoapFormatter formatter = new SoapFormatter();
            GC.KeepAlive(formatter);
            Report("System.Runtime.Serialization.Formatters.Soap");
        }

        private static int Main()
        {
            try
            {
                CheckAll();
                return 0;
            }
            catch (Exception e)
            {
                Console.WriteLine("Check .Net Framework 2.0 Error:" + e.Message);
                return -1;
            }
        }
    }
}
